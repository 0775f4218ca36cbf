#include "cli/signals.h"

#include <array>
#include <atomic>
#include <cstring>

#include "cli/signals_table.h"

namespace recplay {

namespace {

constexpr std::size_t kTempPathBytes = 4096;

enum SlotState : int {
    kFree = 0,      // the path means nothing
    kCreating = 1,  // the file may appear at any moment
    kCreated = 2,   // the file exists (or has just been renamed away)
};

struct TempSlot {
    std::atomic<int> state{kFree};
    char path[kTempPathBytes] = {};
};

static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "the signal handler relies on lock-free atomics");

std::array<TempSlot, kTemporarySlots> g_slots;
std::atomic<bool> g_barOnScreen{false};
std::atomic<int> g_reportFd{-1};

class TableRegistry final : public TemporaryRegistry {
public:
    explicit TableRegistry(TempSlot& slot) : slot_(slot) {}
    bool Announce(const std::string& path) override {
        // A longer path cannot be created either (open() refuses it), so it needs no slot.
        if (path.size() >= kTempPathBytes)
            return true;
        std::memcpy(slot_.path, path.c_str(), path.size() + 1);
        slot_.state.store(kCreating);
        if (g_stopping.load()) {
            slot_.state.store(kFree);
            return false;
        }
        return true;
    }
    void Created() override { slot_.state.store(kCreated); }
    void Forget() override { slot_.state.store(kFree); }

private:
    TempSlot& slot_;
};

}  // namespace

std::atomic<bool> g_stopping{false};

void RemoveTemporariesInFlight(void (*pause)()) {
    for (TempSlot& slot : g_slots) {
        int state = slot.state.load();
        // A worker between its check of g_stopping and the end of open() is given a moment to
        // finish creating, so its file is not created after we looked.
        for (int waited = 0; state == kCreating && waited < 200; ++waited) {
            pause();
            state = slot.state.load();
        }
        if (state != kFree)
            RemoveTemporaryNow(slot.path);
    }
}

bool BarOnScreen() {
    return g_barOnScreen.load();
}

int ReportDescriptor() {
    return g_reportFd.load();
}

std::unique_ptr<TemporaryRegistry> SlotRegistry(int slot) {
    return std::make_unique<TableRegistry>(g_slots[static_cast<std::size_t>(slot)]);
}

void SetReportDescriptor(int fd) {
    g_reportFd.store(fd);
}

void SetBarOnScreen(bool onScreen) {
    g_barOnScreen.store(onScreen);
}

}  // namespace recplay
