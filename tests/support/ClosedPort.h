#pragma once
// A loopback port for a test that must name one before anything listens on it.
#include <gtest/gtest.h>

#include <QHostAddress>
#include <QTcpServer>

namespace testsupport {

// A loopback port where nothing listens now: bound, then released.
inline int ClosedPort() {
    QTcpServer s;
    if (!s.listen(QHostAddress::LocalHost, 0)) ADD_FAILURE() << "cannot listen";
    const int port = s.serverPort();
    s.close();
    return port;
}

}  // namespace testsupport
