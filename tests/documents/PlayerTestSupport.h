#pragma once

#include "app/DurationTransformer.h"
#include "documents/Document.h"
#include "documents/DocumentScenes.h"
#include "documents/PlayerViewController.h"
#include "engine/AppDefinitions.h"
#include "platform/audio/AudioEngine.h"
#include "platform/audio/ManualRenderingOutput.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/ValueTransformer.h"
#include "platform/ui/Document.h"
#include "platform/ui/DocumentController.h"
#include "tests/support/TestSupport.h"

#include <chrono>
#include <gtest/gtest.h>

namespace player_testing {

// Ordinary files are waited for as long as they take: only a file that does not answer is
// told by time, and a loaded machine must not make an ordinary one look like it. Tests of
// files that do not answer ask for the program's own waits.
inline void waitForOrdinaryFiles()
{
    PlayerViewController::openingWait = std::chrono::minutes(1);
    Document::quietReadingWait = std::chrono::minutes(1);
}

class OrdinaryFileWaits : public ::testing::Environment {
public:
    void SetUp() override { waitForOrdinaryFiles(); }
};
inline ::testing::Environment* const ordinaryFileWaits = ::testing::AddGlobalTestEnvironment(new OrdinaryFileWaits);

// Player documents offscreen: fresh preferences (no automatic play, no centring), engines
// on manual rendering, every document closed afterwards.
class PlayerDocumentTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        static const bool registered = [] {
            registerDocumentScenes();
            platform::ValueTransformer::setValueTransformer(std::make_shared<DurationTransformer>(), DurationTransformer::name);
            return true;
        }();
        (void)registered;
    }
    void SetUp() override
    {
        auto& defaults = platform::UserDefaults::standard();
        defaults.resetForTesting();
        defaults.setBool(UserDefaultKeys::autoPlayOnOpen, false);
        defaults.setBool(UserDefaultKeys::centerNewWindows, false);
        platform::AudioEngine::setDefaultOutputFactory([] { return std::make_unique<platform::ManualRenderingOutput>(); });
        waitForOrdinaryFiles();
    }
    static void useTheProgramsWaits()
    {
        PlayerViewController::openingWait = PlayerViewController::defaultOpeningWait;
        Document::quietReadingWait = Document::defaultQuietReadingWait;
    }
    void TearDown() override
    {
        closeAll();
        platform::AudioEngine::setDefaultOutputFactory({});
        waitForOrdinaryFiles();
    }
    static void closeAll()
    {
        for (platform::Document* document : platform::DocumentController::shared().documents())
            document->close();
        testing_support::runFor(std::chrono::milliseconds(100));
    }
};

} // namespace player_testing
