// Another user on the machine, for the tests of runs made as root in directories that user may
// write: files and links given to that user, sticky world-writable directories such as /tmp,
// and a "swapper", a process of that user which exchanges two names of a directory in a loop
// while the program runs, so that every lookup of a name may meet either file.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <stdio.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "test_support.h"

namespace narvo::test {

// The unprivileged user "nobody" of Linux systems.
constexpr uid_t kAnotherUser = 65534;

// Why a test of another user cannot run here, or an empty string when it can.
inline std::string anotherUserUnavailable() {
    if (geteuid() != 0) return "acting as another user needs root";
    return {};
}

// A directory that everyone may write, with the sticky bit (as /tmp): each user may remove or
// rename only the names it owns. Owned by root.
inline void makeSharedDirectory(const fs::path& dir) {
    fs::create_directory(dir);
    if (chown(dir.c_str(), 0, 0) != 0 || chmod(dir.c_str(), 01777) != 0)
        throw std::runtime_error("cannot make " + dir.string() + " a shared directory");
}

// Gives a file, directory or link (the link itself) to the user.
inline void giveTo(const fs::path& path, uid_t user) {
    if (lchown(path.c_str(), user, user) != 0)
        throw std::runtime_error("cannot give " + path.string() + " away");
}

// A symbolic link at `link` to `to`, made by the user.
inline void plantLink(const std::string& to, const fs::path& link, uid_t user) {
    if (symlink(to.c_str(), link.c_str()) != 0)
        throw std::runtime_error("cannot make the link " + link.string());
    giveTo(link, user);
}

// Exchanges the names a and b of one directory as `user`, over and over, from its start until
// it is destroyed. Both names must exist and, in a sticky directory, belong to the user.
class Swapper {
public:
    Swapper(const fs::path& a, const fs::path& b, uid_t user) {
        int ready[2];
        if (pipe(ready) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (setgroups(0, nullptr) != 0 || setgid(user) != 0 || setuid(user) != 0) _exit(1);
            // The first exchange tells whether the file system and the rights allow them.
            char ok = renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0;
            if (write(ready[1], &ok, 1) != 1 || !ok) _exit(1);
            close(ready[1]);
            for (;;) renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE);
        }
        close(ready[1]);
        char ok = 0;
        running_ = pid_ > 0 && read(ready[0], &ok, 1) == 1 && ok == 1;
        close(ready[0]);
    }
    ~Swapper() {
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    Swapper(const Swapper&) = delete;
    Swapper& operator=(const Swapper&) = delete;
    // False when the exchanges could not start (no renameat2 on this file system).
    bool running() const { return running_; }

private:
    pid_t pid_ = -1;
    bool running_ = false;
};

}  // namespace narvo::test
