#include <algorithm>
#include <thread>

#include "kserver/store/PgStore.h"
#include "kserver/store/SqliteStore.h"
#include "kserver/store/Store.h"

namespace lintara::kserver {

bool IsPostgresUrl(std::string_view db) {
    return db.rfind("postgresql://", 0) == 0 || db.rfind("postgres://", 0) == 0;
}

std::unique_ptr<Store> OpenStore(const std::string& db, std::string* error) {
    if (IsPostgresUrl(db)) {
        auto store = std::make_unique<PgStore>();
        // A few connections per core: the operations are short, and each held poll costs none.
        const int connections = static_cast<int>(std::clamp(std::thread::hardware_concurrency() * 2, 4u, 16u));
        if (!store->Open(db, connections, error)) return nullptr;
        return store;
    }
    auto store = std::make_unique<SqliteStore>();
    if (!store->Open(db, error)) return nullptr;
    return store;
}

}  // namespace lintara::kserver
