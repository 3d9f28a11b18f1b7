#pragma once
// A small web site on the loopback interface for browser tests: pages from memory by path,
// and a form target that answers a posted form with a page of its own and keeps the body.
// Runs on the Qt event loop of the test.

#include <QByteArray>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <map>
#include <string>
#include <vector>

namespace lintara::testing {

class LoopbackSite {
public:
    LoopbackSite() {
        server_.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] {
            while (QTcpSocket* s = server_.nextPendingConnection()) Serve(s);
        });
    }
    QString Url(const QString& path) const { return QString("http://127.0.0.1:%1%2").arg(server_.serverPort()).arg(path); }
    void SetPage(const std::string& path, const QByteArray& html) { pages_[path] = html; }
    const QByteArray& LastPost() const { return lastPost_; }
    // Every path asked for (with its query), in order: a page's script can tell the test it is ready.
    const std::vector<std::string>& Requests() const { return requests_; }

private:
    void Serve(QTcpSocket* socket) {
        auto buffer = std::make_shared<QByteArray>();
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
            buffer->append(socket->readAll());
            const qsizetype end = buffer->indexOf("\r\n\r\n");
            if (end < 0) return;
            const QByteArray head = buffer->left(end);
            qsizetype length = 0;
            for (const QByteArray& line : head.split('\n'))
                if (line.toLower().startsWith("content-length:")) length = line.mid(15).trimmed().toLongLong();
            if (buffer->size() < end + 4 + length) return;
            const QList<QByteArray> request = head.split(' ');
            const std::string path = request.size() > 1 ? request[1].toStdString() : "/";
            if (request[0] == "POST") lastPost_ = buffer->mid(end + 4, length);
            requests_.push_back(path);
            auto it = pages_.find(path.substr(0, path.find('?')));
            const QByteArray body = it == pages_.end() ? QByteArray("not found") : it->second;
            socket->write((it == pages_.end() ? "HTTP/1.0 404 Not Found\r\n" : "HTTP/1.0 200 OK\r\n") +
                          QByteArray("Content-Type: text/html; charset=utf-8\r\nContent-Length: ") +
                          QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
            socket->disconnectFromHost();
        });
    }

    QTcpServer server_;
    std::map<std::string, QByteArray> pages_;
    QByteArray lastPost_;
    std::vector<std::string> requests_;
};

}  // namespace lintara::testing
