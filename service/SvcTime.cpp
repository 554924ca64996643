// The service's clock members: now as a date-time value, the stamp of now, and
// the reading of a stored stamp, which logs and raises when the stamp gives no
// valid date and time.
#include "config/TimeStamp.h"
#include "platform/base/Exception.h"
#include "service/Main.h"

double TZelvoSvc::Now() { return NowDateTime(); }

std::string TZelvoSvc::TimeStampNow() { return NowTimeStamp(); }

double TZelvoSvc::ParseTimeStamp(const std::string& text) {
  double value = 0;
  TStampParse result = DecodeTimeStamp(text, value);
  if (result == TStampParse::Ok) return value;
  WriteLog("Invalid timestamp format: '%s' (must be 'YYYY.MM.DD HH:MM:SS'", text);
  throw Exception(StampFailureText(result));
}
