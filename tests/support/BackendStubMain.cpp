// backend-stub: the tests' backend stand-in as a program, for trying the
// application by hand or under Xvfb and for the account benchmark.
//
//   backend-stub [--port N] [--script FILE]
//
// FILE is a JSON object from "METHOD /path" to a reply or an array of
// replies answered in turn (the last repeats). A reply has "status"
// (200), "body" (a text sent as it is, or any other JSON value sent as
// JSON; {} when absent), "content_type", "delay_ms", "cut_short",
// "drop_connection", "location" and "chunks" (the body in pieces, each
// {"delay_ms", "body"}, sent chunked). The program prints its base address
// on the first line of standard output, then one line per request
// (method and target; never headers or bodies), and runs until killed.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdio>

#include "support/BackendStub.h"

namespace {

using tremvalo::testsupport::StubReply;

StubReply replyOf(const QJsonObject& object) {
  StubReply reply;
  reply.status = object.value("status").toInt(200);
  const QJsonValue body = object.value("body");
  if (body.isString())
    reply.body = body.toString().toUtf8();
  else if (body.isObject())
    reply.body = QJsonDocument(body.toObject()).toJson(QJsonDocument::Compact);
  else if (body.isArray())
    reply.body = QJsonDocument(body.toArray()).toJson(QJsonDocument::Compact);
  reply.contentType = object.value("content_type").toString("application/json").toUtf8();
  reply.delayMs = object.value("delay_ms").toInt(0);
  reply.cutShort = object.value("cut_short").toBool(false);
  reply.dropConnection = object.value("drop_connection").toBool(false);
  reply.location = object.value("location").toString().toUtf8();
  for (const QJsonValue piece : object.value("chunks").toArray()) {
    const QJsonObject p = piece.toObject();
    reply.chunks.emplace_back(p.value("delay_ms").toInt(0), p.value("body").toString().toUtf8());
  }
  return reply;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QCommandLineParser parser;
  parser.addHelpOption();
  parser.addOption({"port", "Port on 127.0.0.1 (a free one when 0).", "N", "0"});
  parser.addOption({"script", "JSON file of replies by \"METHOD /path\".", "FILE"});
  parser.process(app);

  tremvalo::testsupport::BackendStub stub(std::nullopt, quint16(parser.value("port").toUInt()));
  if (!stub.isListening()) {
    std::fprintf(stderr, "backend-stub: cannot listen on port %s\n", qPrintable(parser.value("port")));
    return 1;
  }
  if (parser.isSet("script")) {
    QFile file(parser.value("script"));
    QJsonParseError error;
    const QJsonDocument script =
        file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll(), &error) : QJsonDocument();
    if (!script.isObject()) {
      std::fprintf(stderr, "backend-stub: %s is not a JSON object\n", qPrintable(file.fileName()));
      return 1;
    }
    const QJsonObject routes = script.object();
    for (auto it = routes.begin(); it != routes.end(); ++it) {
      const QByteArray key = it.key().toUtf8();
      const qsizetype space = key.indexOf(' ');
      if (space <= 0) {
        std::fprintf(stderr, "backend-stub: \"%s\" is not \"METHOD /path\"\n", key.constData());
        return 1;
      }
      std::vector<StubReply> replies;
      if (it->isArray())
        for (const QJsonValue& one : it->toArray()) replies.push_back(replyOf(one.toObject()));
      else
        replies.push_back(replyOf(it->toObject()));
      stub.onInTurn(key.left(space), key.mid(space + 1), std::move(replies));
    }
  }
  stub.setObserver([](const tremvalo::testsupport::StubRequest& request) {
    std::printf("%s %s\n", request.method.constData(), request.target.constData());
    std::fflush(stdout);
  });
  std::printf("%s\n", qPrintable(stub.baseURL()));
  std::fflush(stdout);
  return app.exec();
}
