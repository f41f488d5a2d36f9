#pragma once
// An X session manager for tests: the server side of XSMP (libSM over
// libICE), on a thread of its own, as a desktop's session manager speaks
// it to the programs of a session. Clients find it through the value of
// SESSION_MANAGER (networkId()); only local-socket clients are accepted.
// It registers each client, and on the test's word asks the last one to
// save for a logout (SaveYourself: both kinds, shutdown, any interaction),
// grants interaction when asked (unless told not to), and tells the
// client to die. What the clients did is counted.
#include <X11/ICE/ICElib.h>
#include <X11/SM/SMlib.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tremvalo::testsupport {

class SessionManagerStub {
 public:
  SessionManagerStub() {
    // libICE's own handler ends the process on a connection's error; a
    // client going away is an ordinary end here.
    IceSetIOErrorHandler([](IceConn) {});
    char error[256] = {};
    if (!SmsInitialize("tremvalo-tests", "1.0", newClient, this, onlyLocal, sizeof error, error)) {
      error_ = std::string("SmsInitialize: ") + error;
      return;
    }
    if (!IceListenForConnections(&listenCount_, &listeners_, sizeof error, error)) {
      error_ = std::string("IceListenForConnections: ") + error;
      return;
    }
    for (int i = 0; i < listenCount_; ++i) {
      IceSetHostBasedAuthProc(listeners_[i], onlyLocal);
      char* id = IceGetListenConnectionString(listeners_[i]);
      if (id && std::strncmp(id, "local/", 6) == 0 && networkId_.empty()) networkId_ = id;
      std::free(id);
    }
    if (networkId_.empty() || ::pipe(commands_) != 0) {
      error_ = "no local listener";
      return;
    }
    thread_ = std::thread([this] { run(); });
  }
  ~SessionManagerStub() {
    if (thread_.joinable()) {
      command('q');
      thread_.join();
    }
    if (listeners_) IceFreeListenObjs(listenCount_, listeners_);
    for (int fd : commands_)
      if (fd >= 0) ::close(fd);
  }
  SessionManagerStub(const SessionManagerStub&) = delete;
  SessionManagerStub& operator=(const SessionManagerStub&) = delete;

  // Empty when the manager listens.
  const std::string& error() const { return error_; }
  // SESSION_MANAGER's value for its clients.
  const std::string& networkId() const { return networkId_; }
  // Whether interaction is granted when a client asks for it (it is by default).
  void setGrantsInteraction(bool grants) { grants_ = grants; }
  // The logout's save request, and the end of the session, to the last client registered.
  void saveForLogout() { command('s'); }
  void die() { command('d'); }

  std::atomic<int> registered{0};
  std::atomic<int> interactRequests{0};
  std::atomic<int> savesDone{0};

  // Waits up to `ms` for `condition`.
  static bool waitFor(const std::function<bool()>& condition, int ms = 20000) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!condition()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

 private:
  void command(char c) { [[maybe_unused]] const ssize_t n = ::write(commands_[1], &c, 1); }

  static Bool onlyLocal(char* host) { return host && std::strncmp(host, "local/", 6) == 0; }

  static Status newClient(SmsConn conn, SmPointer data, unsigned long* mask, SmsCallbacks* cb, char**) {
    auto* self = static_cast<SessionManagerStub*>(data);
    *mask = SmsRegisterClientProcMask | SmsInteractRequestProcMask | SmsInteractDoneProcMask |
            SmsSaveYourselfRequestProcMask | SmsSaveYourselfP2RequestProcMask | SmsSaveYourselfDoneProcMask |
            SmsCloseConnectionProcMask | SmsSetPropertiesProcMask | SmsDeletePropertiesProcMask |
            SmsGetPropertiesProcMask;
    cb->register_client = {[](SmsConn c, SmPointer d, char* previous) -> Status {
                             auto* s = static_cast<SessionManagerStub*>(d);
                             std::free(previous);
                             char* id = SmsGenerateClientID(c);
                             const Status ok = SmsRegisterClientReply(c, id);
                             std::free(id);
                             s->client_ = c;
                             ++s->registered;
                             return ok;
                           },
                           self};
    cb->interact_request = {[](SmsConn c, SmPointer d, int) {
                              auto* s = static_cast<SessionManagerStub*>(d);
                              ++s->interactRequests;
                              if (s->grants_) SmsInteract(c);
                            },
                            self};
    cb->interact_done = {[](SmsConn, SmPointer, Bool) {}, self};
    cb->save_yourself_request = {[](SmsConn, SmPointer, int, Bool, int, Bool, Bool) {}, self};
    cb->save_yourself_phase2_request = {[](SmsConn c, SmPointer) { SmsSaveYourselfPhase2(c); }, self};
    cb->save_yourself_done = {[](SmsConn, SmPointer d, Bool) { ++static_cast<SessionManagerStub*>(d)->savesDone; },
                              self};
    cb->close_connection = {[](SmsConn c, SmPointer d, int count, char** reasons) {
                              auto* s = static_cast<SessionManagerStub*>(d);
                              SmFreeReasons(count, reasons);
                              if (s->client_ == c) s->client_ = nullptr;
                              s->closing_.push_back(c);
                            },
                            self};
    cb->set_properties = {[](SmsConn, SmPointer, int count, SmProp** props) {
                            for (int i = 0; i < count; ++i) SmFreeProperty(props[i]);
                            std::free(props);
                          },
                          self};
    cb->delete_properties = {[](SmsConn, SmPointer, int count, char** names) {
                               for (int i = 0; i < count; ++i) std::free(names[i]);
                               std::free(names);
                             },
                             self};
    cb->get_properties = {[](SmsConn c, SmPointer) { SmsReturnProperties(c, 0, nullptr); }, self};
    return 1;
  }

  void run() {
    std::vector<IceConn> connections;
    for (;;) {
      std::vector<pollfd> fds{{commands_[0], POLLIN, 0}};
      for (int i = 0; i < listenCount_; ++i) fds.push_back({IceGetListenConnectionNumber(listeners_[i]), POLLIN, 0});
      for (IceConn c : connections) fds.push_back({IceConnectionNumber(c), POLLIN, 0});
      if (::poll(fds.data(), fds.size(), 1000) < 0) continue;
      if (fds[0].revents & POLLIN) {
        char c = 0;
        if (::read(commands_[0], &c, 1) == 1) {
          if (c == 'q') break;
          if (c == 's' && client_) SmsSaveYourself(client_, SmSaveBoth, True, SmInteractStyleAny, False);
          if (c == 'd' && client_) SmsDie(client_);
        }
      }
      for (int i = 0; i < listenCount_; ++i) {
        if (!(fds[1 + i].revents & POLLIN)) continue;
        IceAcceptStatus status;
        if (IceConn c = IceAcceptConnection(listeners_[i], &status)) connections.push_back(c);
      }
      for (size_t i = 0; i < connections.size(); ++i) {
        if (!(fds[1 + listenCount_ + i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        if (IceProcessMessages(connections[i], nullptr, nullptr) == IceProcessMessagesIOError) {
          for (SmsConn s : closing_) SmsCleanUp(s);
          closing_.clear();
          IceSetShutdownNegotiation(connections[i], False);
          IceCloseConnection(connections[i]);
          connections[i] = nullptr;
        }
      }
      std::erase(connections, nullptr);
    }
    for (IceConn c : connections) {
      IceSetShutdownNegotiation(c, False);
      IceCloseConnection(c);
    }
  }

  std::string error_;
  std::string networkId_;
  int listenCount_ = 0;
  IceListenObj* listeners_ = nullptr;
  int commands_[2] = {-1, -1};
  std::thread thread_;
  std::atomic<bool> grants_{true};
  // The manager's thread only.
  SmsConn client_ = nullptr;
  std::vector<SmsConn> closing_;
};

}  // namespace tremvalo::testsupport
