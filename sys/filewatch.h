// Following files on disk: a set of files named as the program opened them
// (a Windows-style texture name included), watched through their folders with
// inotify, so that a file written in place and a file replaced by a rename
// (as editors and exporters save) both count as a change. Non-blocking: Poll
// reads what the kernel has queued and returns at once. Plain POSIX, no
// exception leaves it. One thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

class TFileWatch {
public:
    using Clock = std::chrono::steady_clock;

    // A change counts once the files have been quiet this long.
    static constexpr std::chrono::milliseconds kQuietTime{250};

    TFileWatch() = default;
    ~TFileWatch();
    TFileWatch(const TFileWatch&) = delete;
    TFileWatch& operator=(const TFileWatch&) = delete;

    // Watches exactly these files from now on (an empty list: none). Each name
    // is found as the texture loader finds it: as given, with "\" read as "/",
    // then folder by folder without regard to letter case; the file itself
    // need not exist at the moment (it may be mid-replacement), its folder
    // must. Asked for the set it already watches, it goes on as it was (a
    // change queued meanwhile still counts); a new set forgets the changes
    // seen before. False when the kernel
    // refuses the watch (inotify unavailable, out of watches) or no named
    // folder exists; `error` then says why in one line.
    bool Watch(const std::vector<std::string>& names, std::string& error);
    // Stops watching and closes the kernel's queue.
    void Stop();
    bool Watching() const { return fd_ >= 0 && !dirs_.empty(); }

    // Reads the queued events without waiting. True once, when a watched file
    // has changed and nothing has happened to the watched files since for
    // kQuietTime; later changes start the next round.
    bool Poll(Clock::time_point now);
    // The descriptor to wait on (-1 while not watching); for tests and loops
    // that sleep.
    int Descriptor() const { return fd_; }

private:
    struct Dir {
        int wd = -1;
        std::string path;
        std::vector<std::string> names;  // file names in this folder, compared without regard to case
    };
    void Drain(Clock::time_point now);

    int fd_ = -1;
    std::vector<std::string> names_;
    std::vector<Dir> dirs_;
    bool pending_ = false;
    Clock::time_point lastChange_{};
};

// Where the texture loader would look for `name`: its folder, found as
// TFileWatch::Watch describes (empty when no such folder exists), and the
// file's own name.
struct TWatchedName {
    std::string folder;
    std::string file;
};
TWatchedName FindWatchedName(const std::string& name);
// Whether a regular file is there under `name` by the same lookup (the file's
// own name, too, matched without regard to case when not found as given).
bool WatchedFileExists(const std::string& name);
