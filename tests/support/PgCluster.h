#pragma once
// A PostgreSQL cluster for one test program, on loopback: initdb into a temporary folder,
// postgres on 127.0.0.1 at a free port (as root it runs as the `postgres` user, the folder
// handed to it), one fresh database per NewDatabase(). Started on first use, stopped and
// its folder removed when the program ends, whether its tests passed or not; the server also
// ends should the test program die, and the folder of a program that was killed outright is
// removed by the next one that starts a cluster.
//
//   std::string url = lintara::testing::PgCluster::Shared().NewDatabase();
//   if (url.empty()) FAIL() << lintara::testing::PgCluster::Shared().Error();

#include <sys/types.h>

#include <mutex>
#include <string>

namespace lintara::testing {

class PgCluster {
public:
    static PgCluster& Shared();
    ~PgCluster();

    // A new empty database's URL (postgresql://postgres@127.0.0.1:PORT/NAME); empty when the
    // cluster could not be started or the database made (Error() says why).
    std::string NewDatabase();
    const std::string& Error() const { return error_; }
    int Port() const { return port_; }

private:
    PgCluster() = default;
    bool Start();
    void Stop();

    std::mutex mutex_;
    bool tried_ = false;
    bool running_ = false;
    std::string error_;
    std::string folder_;
    int port_ = 0;
    pid_t server_ = -1;
    int databases_ = 0;
};

}  // namespace lintara::testing
