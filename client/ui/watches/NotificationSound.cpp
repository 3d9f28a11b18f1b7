#include "client/ui/watches/NotificationSound.h"

#include <QAudioDevice>
#include <QMediaDevices>
#include <QSoundEffect>
#include <QUrl>

namespace lintara::watches {
namespace {
constexpr char kSoundResource[] = "qrc:/sound/154.wav";
}

NotificationSound::NotificationSound() = default;
NotificationSound::~NotificationSound() = default;

void NotificationSound::PlayNotification() {
    lastPlayed_ = false;
    // No output device: nothing to play on, and the effect would only report errors.
    if (QMediaDevices::audioOutputs().isEmpty()) return;
    if (!effect_) {
        effect_ = std::make_unique<QSoundEffect>();
        effect_->setSource(QUrl(QString::fromLatin1(kSoundResource)));
    }
    // play() returns at once; a sound still playing starts over, as a new arrival should.
    effect_->play();
    lastPlayed_ = true;
    ++played_;
}

}  // namespace lintara::watches
