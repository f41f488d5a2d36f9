// A logout whose save fails, through the session manager's own protocol:
// the program asks the session manager before it asks the user, and when
// the session manager ends the session (its Die) while the question, the
// Save As dialog or the wait for its leave is on screen, the edit is kept
// as a terminating signal keeps it (a recovery copy that the next start
// announces) and the program ends. Run under Xvfb: Qt meets a session
// manager only on the X display.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>

#include "session/document/DocumentTestSupport.h"
#include "session/document/VideoProject.h"
#include "support/IsolatedMain.h"
#include "support/PrivateMounts.h"
#include "support/ReadOnlyFolder.h"
#include "support/SessionManagerStub.h"

namespace tremvalo {
namespace {

using namespace document_test;
using testsupport::SessionManagerStub;

// The lines the child prints, as they come.
struct ChildLines {
  QProcess& child;
  std::vector<std::string> seen;

  void drain() {
    child.waitForReadyRead(50);
    while (child.canReadLine()) seen.push_back(QString::fromUtf8(child.readLine()).trimmed().toStdString());
  }
  bool waitFor(const std::string& line, int ms = 20000) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) {
      while (child.canReadLine()) seen.push_back(QString::fromUtf8(child.readLine()).trimmed().toStdString());
      for (const std::string& s : seen)
        if (s == line) return true;
      if (child.state() == QProcess::NotRunning && !child.canReadLine()) return false;
      child.waitForReadyRead(50);
    }
    return false;
  }
};

TEST(SessionLogoutTest, TheSessionEndingDuringAQuestionKeepsTheEditInAnAnnouncedCopyAndEnds) {
  struct Case {
    const char* name;
    const char* mode;
    bool grantsInteraction;
    const char* showing;  // the question on screen when the session ends; none: the wait for the leave
  };
  const std::vector<Case> cases = {
      {"the unsaved-edits question shows", "wait", true, "unsavedEditsAlert"},
      {"its Save As dialog shows", "saveas", true, "QFileDialog"},
      {"the leave to ask is still awaited", "wait", false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SessionManagerStub manager;
    ASSERT_EQ(manager.error(), "");
    manager.setGrantsInteraction(c.grantsInteraction);
    TempDir dir;
    const fs::path package = dir / "Logout.tremvalo";
    writePackage(package, projectWith({trackOf(ClipType::video, {clipOf("A", ClipType::video, 0, 90)})}, "Original"),
                 MediaManifest{});
    // The disk refuses the save at the logout.
    testsupport::ReadOnlyFolder readOnly(package);
    ASSERT_TRUE(readOnly.ok());

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("SESSION_MANAGER"), QString::fromStdString(manager.networkId()));
    // No authority file: the manager takes local clients by their socket.
    environment.insert(QStringLiteral("ICEAUTHORITY"), QString::fromStdString((dir / "no-iceauthority").string()));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), QString::fromStdString((dir / "data").string()));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), QString::fromStdString((dir / "config").string()));
    const QString log = QString::fromStdString((dir / "child.log").string());
    QProcess child;
    child.setProcessEnvironment(environment);
    child.setStandardErrorFile(log, QIODevice::Append);
    child.start(QStringLiteral(TREMVALO_LOGOUT_CHILD),
                {QString::fromLatin1(c.mode), QString::fromStdString(package.string())});
    ASSERT_TRUE(child.waitForStarted());
    ChildLines lines{child};
    ASSERT_TRUE(lines.waitFor("ready")) << readFile(dir / "child.log").value_or("");
    ASSERT_TRUE(SessionManagerStub::waitFor([&] { return manager.registered.load() == 1; }));

    manager.saveForLogout();
    // The program asks the session manager before any question.
    ASSERT_TRUE(SessionManagerStub::waitFor([&] { return manager.interactRequests.load() == 1; }));
    if (c.showing) {
      ASSERT_TRUE(lines.waitFor(std::string("asking ") + c.showing)) << readFile(dir / "child.log").value_or("");
    } else {
      // Nothing is asked without the leave.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      lines.drain();
      for (const std::string& s : lines.seen) EXPECT_EQ(s.rfind("asking", 0), std::string::npos) << s;
    }
    manager.die();
    ASSERT_TRUE(child.waitForFinished(20000)) << readFile(dir / "child.log").value_or("");
    const std::string childLog = readFile(dir / "child.log").value_or("");
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << childLog;
    EXPECT_EQ(child.exitCode(), 0) << childLog;
    EXPECT_EQ(childLog.find("discarded"), std::string::npos) << childLog;

    const fs::path copy = dir / "Logout (відновлено).tremvalo";
    auto copied = VideoProject::readProjectPackage(urlOf(copy));
    ASSERT_TRUE(copied) << childLog;
    EXPECT_EQ(copied->projectFile.timelines.at(0).name, "Edited before the logout");

    QProcess next;
    next.setProcessEnvironment(environment);
    next.setStandardErrorFile(log, QIODevice::Append);
    next.start(QStringLiteral(TREMVALO_LOGOUT_CHILD), {QStringLiteral("recovered"), QString::fromStdString(package.string())});
    ChildLines announced{next};
    EXPECT_TRUE(announced.waitFor("copy " + copy.string())) << readFile(dir / "child.log").value_or("");
    next.waitForFinished(10000);
  }
}

}  // namespace
}  // namespace tremvalo

int main(int argc, char** argv) {
  tremvalo::testsupport::enterPrivateMountNamespace();
  return tremvalo::testsupport::runIsolated<QCoreApplication>(argc, argv, {.prefix = "tremvalo-logout-env"});
}
