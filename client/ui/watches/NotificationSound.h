#pragma once
// The notification sound (the wave resource 154): played without waiting, and silent where
// the machine has no audio output. UI thread (the sound effect lives there).

#include <memory>

#include "client/core/service/DisplayInterfaces.h"

class QSoundEffect;

namespace lintara::watches {

class NotificationSound : public client::ISoundPlayer {
public:
    NotificationSound();
    ~NotificationSound() override;
    void PlayNotification() override;

    // Whether the last call found an audio output and started the sound.
    bool LastPlayed() const { return lastPlayed_; }
    int PlayCount() const { return played_; }

private:
    std::unique_ptr<QSoundEffect> effect_;
    bool lastPlayed_ = false;
    int played_ = 0;
};

}  // namespace lintara::watches
