#pragma once

#include "sound/Sound.h"

#include <QString>
#include <functional>
#include <optional>

// The window's sounds as a test hears them: each request by its file name,
// played on through a folder's sounds when one is given.
class RecordingSounds final : public VerdictSounds {
public:
    std::function<void(const QString& fileName)> onRequest;
    std::optional<FolderSounds> through;

    void playOk() override {
        request(QStringLiteral("OK.wav"));
        if (through)
            through->playOk();
    }
    void playError() override {
        request(QStringLiteral("error.wav"));
        if (through)
            through->playError();
    }

    void playProvisional() override {
        request(QStringLiteral("provisional.wav"));
        if (through)
            through->playProvisional();
    }

private:
    void request(const QString& name) const {
        if (onRequest)
            onRequest(name);
    }
};
