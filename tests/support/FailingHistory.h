#pragma once
// A history that fails on a chosen write, around any other (the product's own included): a
// full disk at the point the test picks, or for as long as it likes. Writes are the inserts,
// the saved lastId and the commit of a packet's transaction. A failed write leaves the inner
// history's transaction to the dispatch's rollback, as a real failure would.

#include <atomic>
#include <memory>
#include <string>

#include "client/core/service/DisplayInterfaces.h"

namespace lintara::client::test {

class FailingHistory : public IHistoryWriter {
public:
    // What the test decides; shared with every history it wraps, used from any thread.
    class Control {
    public:
        // The n-th write from now fails (1: the next one), once.
        void FailWrite(int n) { countdown_ = n; }
        // Every write fails until this is called with false.
        void FailEveryWrite(bool fail) { failAll_ = fail; }
        int Failures() const { return failures_.load(); }

    private:
        friend class FailingHistory;
        bool NextWriteFails();
        std::atomic<int> countdown_{0};
        std::atomic<bool> failAll_{false};
        std::atomic<int> failures_{0};
    };

    static constexpr char kReason[] = "database or disk is full";

    FailingHistory(std::unique_ptr<IHistoryWriter> inner, std::shared_ptr<Control> control)
        : inner_(std::move(inner)), control_(std::move(control)) {}

    bool Begin() override {
        failed_ = false;
        return inner_->Begin();
    }
    bool SavedLastId(std::optional<uint64_t>* id) override { return inner_->SavedLastId(id); }
    bool Insert(const std::string& title, const std::string& link, const std::string& date,
                const std::string& content, uint64_t watchId) override {
        return Write() && inner_->Insert(title, link, date, content, watchId);
    }
    bool Commit() override { return Write() && inner_->Commit(); }
    void Rollback() override { inner_->Rollback(); }
    bool SaveLastId(uint64_t id) override { return Write() && inner_->SaveLastId(id); }
    HistoryFailure LastFailure() const override {
        HistoryFailure failure = inner_->LastFailure();
        if (failed_) failure.reason = kReason;
        return failure;
    }

private:
    bool Write() {
        if (!control_->NextWriteFails()) return true;
        failed_ = true;
        return false;
    }

    std::unique_ptr<IHistoryWriter> inner_;
    std::shared_ptr<Control> control_;
    bool failed_ = false;
};

inline bool FailingHistory::Control::NextWriteFails() {
    bool fails = failAll_.load();
    if (int left = countdown_.load(); left > 0 && countdown_.compare_exchange_strong(left, left - 1))
        fails = fails || left == 1;
    if (fails) ++failures_;
    return fails;
}

}  // namespace lintara::client::test
