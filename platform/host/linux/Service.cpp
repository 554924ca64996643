// The worker side of the service framework: the control-code queue (a mutex-
// guarded queue with an eventfd that wakes every wait), the serving of queued
// codes with the service states and the sd_notify reports.
#include "platform/host/Service.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <mutex>

#include "platform/host/System.h"

struct TService::Impl {
  std::mutex mutex;
  std::deque<TControlCode> queue;
  int eventFd = -1;

  // Takes every queued code and resets the eventfd, both under the lock, so
  // that a wake-up always means a code is waiting. Codes are queued and the
  // eventfd written under the same lock: an empty queue is an unset eventfd,
  // which needs no read.
  std::deque<TControlCode> TakeAll() {
    std::lock_guard<std::mutex> lock(mutex);
    if (queue.empty()) return {};
    uint64_t count = 0;
    (void)!read(eventFd, &count, sizeof count);
    std::deque<TControlCode> codes;
    codes.swap(queue);
    return codes;
  }
};

bool ControlCodeForSignal(int signal, TControlCode& code) {
  switch (signal) {
    case SIGTERM:
    case SIGINT:
      code = TControlCode::Stop;
      return true;
    case SIGTSTP:
      code = TControlCode::Pause;
      return true;
    case SIGCONT:
      code = TControlCode::Continue;
      return true;
    case SIGHUP:
      code = TControlCode::Interrogate;
      return true;
    default:
      return false;
  }
}

TService::TService() : impl_(std::make_unique<Impl>()) {
  // The queue exists before any state is reported, so no code is ever lost.
  impl_->eventFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

TService::~TService() {
  if (impl_->eventFd >= 0) close(impl_->eventFd);
}

void TService::Control(TControlCode code) {
  if (AllowStop && (code == TControlCode::Stop || code == TControlCode::Shutdown))
    stopDeadline_.Request(kStopGraceMs);
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->queue.push_back(code);
  uint64_t one = 1;
  (void)!write(impl_->eventFd, &one, sizeof one);
}

void TService::WaitForControlRequest(int64_t timeoutMs) {
  if (timeoutMs == 0 || impl_->eventFd < 0) return;
  const TDeadline deadline = timeoutMs < 0 ? TDeadline() : TDeadline::InMs(timeoutMs);
  for (;;) {
    if (deadline.Passed()) return;
    // poll takes an int: a longer wait is slept in pieces.
    struct pollfd pfd = {impl_->eventFd, POLLIN, 0};
    int r = poll(&pfd, 1, deadline.PollMs());
    if (r > 0 || (r < 0 && errno != EINTR)) return;
  }
}

void TService::ProcessRequests(bool allowPause) {
  for (;;) {
    for (TControlCode code : impl_->TakeAll()) Act(code, allowPause);
    if (status_ != TServiceState::Paused) return;
    WaitForControlRequest(-1);
  }
}

void TService::Act(TControlCode code, bool allowPause) {
  switch (code) {
    case TControlCode::Stop:
    case TControlCode::Shutdown:
      if (!AllowStop || terminated_) return;
      terminated_ = true;
      Report(TServiceState::StopPending, "STOPPING=1\n");
      return;
    case TControlCode::Pause:
      if (allowPause && AllowPause && status_ == TServiceState::Running) {
        Report(TServiceState::Paused);
      }
      return;
    case TControlCode::Continue:
      if (status_ == TServiceState::Paused) Report(TServiceState::Running);
      return;
    case TControlCode::Interrogate:
      Report(status_);
      return;
    case TControlCode::Trigger:
      triggered_ = true;
      return;
  }
}

void TService::Report(TServiceState state, const std::string& extra) {
  status_ = state;
  NotifyServiceManager(extra + "STATUS=" + StatusText(state));
}
