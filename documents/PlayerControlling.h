#pragma once

#include <QObject>
#include <memory>

class AudioPlayer;

// What a playlist row and the export interface ask of a document window's player
// controller: the window's content view controller adopts it. Main thread.
class PlayerControlling {
public:
    virtual ~PlayerControlling() = default;
    // The window's current player; none when no player could be made.
    virtual const std::shared_ptr<AudioPlayer>& audioPlayer() const = 0;
    // The item (a MediaItem) becomes current, gets a new player and starts.
    virtual void playWithMediaItem(QObject* item) = 0;
    // Removes the sender when it is a MediaItem of the list, else the selected row.
    virtual void deleteItem(QObject* sender) = 0;
};
