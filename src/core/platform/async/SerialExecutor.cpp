#include "core/platform/async/SerialExecutor.h"

#include <QObject>
#include <QThread>

namespace tremvalo {

SerialExecutor::SerialExecutor(const QString& name) : thread_(std::make_unique<QThread>()) {
  thread_->setObjectName(name);  // the thread's name in debuggers and crash logs
  context_ = new QObject;
  context_->moveToThread(thread_.get());
  thread_->start();
}

SerialExecutor::~SerialExecutor() {
  // Quit as the last job, so everything handed over before still runs.
  QThread* thread = thread_.get();
  post([thread] { thread->quit(); });
  thread_->wait();
  delete context_;
}

}  // namespace tremvalo
