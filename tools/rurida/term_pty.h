// A command on a new pseudo-terminal, for `rurida term -- COMMAND`.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

namespace rurida::tool {

class PtyChild {
public:
    // Starts the command on a new pty whose settings and size are those of
    // `model` (the user's terminal) when it is one. Null with `error` set.
    [[nodiscard]] static std::unique_ptr<PtyChild> start(const std::vector<std::string>& command, int model,
                                                         std::string& error);
    ~PtyChild();  // closes the master; the command sees a hang-up
    PtyChild(const PtyChild&) = delete;
    PtyChild& operator=(const PtyChild&) = delete;

    [[nodiscard]] int master() const { return master_; }
    // Gives the pty the size of `model`.
    void resize_from(int model) const;
    // Waits for the command to end (hanging up first when it has not); its
    // exit status as a shell gives it (128 + signal for a signal).
    int finish();

private:
    PtyChild() = default;
    int master_ = -1;
    pid_t pid_ = -1;
    int status_ = -1;
};

}  // namespace rurida::tool
