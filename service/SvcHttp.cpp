// The service's handlers of the HTTP clients' events: progress messages,
// failed requests and refused authentication as log lines, and the received
// data of an answer (log/HttpDiagnostics.h).
#include "log/HttpDiagnostics.h"
#include "service/Main.h"
#include "source/ReceivedBody.h"

void TZelvoSvc::httpStatus(THttpClient& sender, const std::string& status) {
  if (!ShowsHttpStatus(status)) return;
  if (sender.ReportLevel != 0) WriteLog("[%s] debug info: %s", CurrentSection, ServerText(status));
}

void TZelvoSvc::httpSrcFailure(int) { WriteLog("GET from source URL %s failed", SourceURL); }

void TZelvoSvc::httpDstFailure(int) { WriteLog("UPDATE of %s failed", UpdateURL); }

void TZelvoSvc::httpSrcAuthenticationNeeded(THttpClient&) {
  WriteLog("Authentication with source %s failed", SourceURL);
}

void TZelvoSvc::httpDstAuthenticationNeeded(THttpClient&) {
  WriteLog("Authentication with server %s failed", UpdateURL);
}

void TZelvoSvc::LogReceivedData(THttpClient& client, bool stripLineBreaks) {
  const TReceivedBody body(client);
  ::LogReceivedData(*this, CurrentSection, body.Text(), client.ReceivedCookie(), stripLineBreaks);
}
