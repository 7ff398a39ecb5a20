#pragma once

class AudioPlayer;

// The listener of a player, held weakly (the implementing class must be a QObject).
class AudioPlayerDelegate {
public:
    virtual ~AudioPlayerDelegate() = default;
    // Once per pass through the file, after its last audio has been played; on the main
    // thread, from the main queue. successfully is always true.
    virtual void audioPlayerDidFinishPlaying(AudioPlayer* player, bool successfully) = 0;
    // Every time the volume is set, synchronously on the setting (main) thread.
    virtual void audioPlayerDidChangeVolume(AudioPlayer* player, float volume) = 0;
};
