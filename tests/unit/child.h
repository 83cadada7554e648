// The one child-process helper of the unit tests: runs a piece of the program in a
// forked child (so that a run may end, change its environment or the console without
// touching the test), with standard input fed and both output streams captured.
#pragma once

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace tavi_test {

struct ChildResult {
    int status = -1;  // exit status, or 128 + signal
    std::string out;
    std::string err;
};

// Runs body in a child with input on its standard input and its standard output and
// error captured; body should end the child itself (falling out gives status 99). Both
// streams are read as they come, so a child that writes much on one never waits on the
// other; a child that ends before it has read its input ends nothing of the test.
template <typename Body>
ChildResult run_child(const std::string& input, Body body) {
    int in[2], out[2], err[2];
    if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) return {};
    signal(SIGPIPE, SIG_IGN);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
            close(fd);
        body();
        _exit(99);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    std::size_t fed = 0;
    while (fed < input.size()) {
        ssize_t n = write(in[1], input.data() + fed, input.size() - fed);
        if (n <= 0) break;  // the child has gone: it read what it wanted
        fed += static_cast<std::size_t>(n);
    }
    close(in[1]);
    ChildResult r;
    struct pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* into[2] = {&r.out, &r.err};
    int open_streams = 2;
    while (open_streams > 0 && poll(fds, 2, -1) >= 0) {
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buf[4096];
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                into[i]->append(buf, static_cast<std::size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            close(fds[i].fd);
            fds[i].fd = -1;
            --open_streams;
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

}  // namespace tavi_test
