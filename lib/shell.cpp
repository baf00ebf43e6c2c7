#include "lib/shell.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <tuple>

#include "lib/error.hpp"
#include "lib/os.hpp"
#include "lib/regex.hpp"

extern char** environ;

namespace lib::shell {

namespace {

using Clock = std::chrono::steady_clock;

// A pipe whose ends are close-on-exec and never take the numbers 0..2, so that a dup2 onto
// a standard stream always makes a fresh, inheritable descriptor.
std::pair<Fd, Fd> make_pipe() {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) throw OsError{errno};
    Fd r(p[0]), w(p[1]);
    auto lift = [](Fd& f) {
        if (f.get() > 2) return;
        int n = ::fcntl(f.get(), F_DUPFD_CLOEXEC, 3);
        if (n < 0) throw OsError{errno};
        f = Fd(n);
    };
    lift(r);
    lift(w);
    return {std::move(r), std::move(w)};
}

std::vector<std::string> child_environment(const std::optional<Env>& env) {
    Env merged;
    for (char** e = environ; e && *e; ++e) {
        std::string_view entry(*e);
        auto eq = entry.find('=');
        if (eq == std::string_view::npos) continue;
        merged.emplace_back(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
    }
    auto put = [&merged](const std::string& name, const std::string& value) {
        for (auto& [n, v] : merged)
            if (n == name) {
                v = value;
                return;
            }
        merged.emplace_back(name, value);
    };
    if (env)
        for (const auto& [name, value] : *env) {
            if (name.empty() || name.find('=') != std::string::npos) throw ValueError("illegal environment variable name");
            if (name.find('\0') != std::string::npos || value.find('\0') != std::string::npos)
                throw ValueError("embedded null byte");
            put(name, value);
        }
    std::erase_if(merged, [](const auto& kv) { return kv.first == "LC_ALL"; });
    merged.emplace_back("LC_ALL", "C");
    std::vector<std::string> out;
    out.reserve(merged.size());
    for (auto& [n, v] : merged) out.push_back(n + "=" + v);
    return out;
}

// The program a word names: as given when it holds a "/", else the first executable file of
// that name on the child's PATH.
std::string resolve_program(const std::string& name, const std::vector<std::string>& envp) {
    if (name.find('/') != std::string::npos) return name;
    std::string path = "/bin:/usr/bin";
    for (const auto& e : envp)
        if (e.starts_with("PATH=")) path = e.substr(5);
    int first_error = ENOENT;
    std::string_view rest(path);
    while (true) {
        auto colon = rest.find(':');
        std::string_view dir = rest.substr(0, colon);
        std::string candidate(dir.empty() ? std::string_view(".") : dir);
        candidate += '/';
        candidate += name;
        struct stat st;
        if (::stat(candidate.c_str(), &st) == 0) {
            if (S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
            if (first_error == ENOENT) first_error = EACCES;
        } else if (errno != ENOENT && errno != ENOTDIR && first_error == ENOENT) {
            first_error = errno;
        }
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    throw OsError{first_error};
}

struct Child {
    pid_t pid = -1;
};

// Starts one process in its own process group; fd_in/fd_out/fd_err become its 0/1/2.
Child spawn(const std::vector<std::string>& words, const std::vector<std::string>& envp,
            const std::optional<std::string>& cwd, int fd_in, int fd_out, int fd_err) {
    if (words.empty()) throw ValueError("empty command");
    for (const auto& w : words)
        if (w.find('\0') != std::string::npos) throw ValueError("embedded null byte");
    if (cwd && cwd->find('\0') != std::string::npos) throw ValueError("embedded null byte");

    std::string program = words[0];
    // A bare name is looked up on the child's PATH; a path with "/" is taken from the child's
    // working directory, as exec would.
    if (program.find('/') == std::string::npos) program = resolve_program(program, envp);

    std::vector<char*> argv;
    for (const auto& w : words) argv.push_back(const_cast<char*>(w.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> env;
    for (const auto& e : envp) env.push_back(const_cast<char*>(e.c_str()));
    env.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&fa);
    posix_spawnattr_init(&attr);
    struct Cleanup {
        posix_spawn_file_actions_t* fa;
        posix_spawnattr_t* attr;
        ~Cleanup() {
            posix_spawn_file_actions_destroy(fa);
            posix_spawnattr_destroy(attr);
        }
    } cleanup{&fa, &attr};

    posix_spawn_file_actions_adddup2(&fa, fd_in, 0);
    posix_spawn_file_actions_adddup2(&fa, fd_out, 1);
    posix_spawn_file_actions_adddup2(&fa, fd_err, 2);
    // Descriptors that other parts of the program opened without close-on-exec stay ours.
    posix_spawn_file_actions_addclosefrom_np(&fa, 3);
    if (cwd) posix_spawn_file_actions_addchdir_np(&fa, cwd->c_str());

    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGXFSZ);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid;
    int rc = ::posix_spawn(&pid, program.c_str(), &fa, &attr, argv.data(), env.data());
    if (rc != 0) throw OsError{rc};
    return Child{pid};
}

std::int64_t exit_code(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return -static_cast<std::int64_t>(WTERMSIG(status));
    return status;
}

// Stops the child and everything left in its process group, then reaps it within a bound.
void kill_and_reap(pid_t pid) {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    for (int i = 0; i < 200; ++i) {
        int status;
        pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid || (r < 0 && errno != EINTR)) return;
        struct timespec ts{0, 5'000'000};
        ::nanosleep(&ts, nullptr);
    }
}

int pidfd_of(pid_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    return -1;
#endif
}

// Blocks SIGPIPE while input is fed to a child that may not read it; a pending one is
// consumed before the old mask returns.
class SigpipeBlock {
public:
    SigpipeBlock() {
        sigset_t s;
        sigemptyset(&s);
        sigaddset(&s, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &s, &old_);
    }
    ~SigpipeBlock() {
        sigset_t s, pending;
        sigemptyset(&s);
        sigaddset(&s, SIGPIPE);
        sigpending(&pending);
        if (sigismember(&pending, SIGPIPE) && !sigismember(&old_, SIGPIPE)) {
            struct timespec zero{0, 0};
            while (sigtimedwait(&s, nullptr, &zero) < 0 && errno == EINTR) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }

private:
    sigset_t old_;
};

struct Outcome {
    bool timed_out = false;
    CommandResult result;
};

// Feeds `input`, reads both outputs at once and waits for `pid`, all within `timeout_s`.
Outcome communicate(pid_t pid, Fd in_w, Fd out_r, Fd err_r, std::string_view input, std::optional<double> timeout_s) {
    Outcome oc;
    std::optional<Clock::time_point> deadline;
    // Beyond a few decades (or NaN) a limit cannot be reached; it also would overflow the clock.
    if (timeout_s && *timeout_s <= 1e9) {
        auto d = std::chrono::duration<double>(*timeout_s);
        deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(d);
    }
    Fd pidfd(pidfd_of(pid));
    bool exited = false;
    int status = 0;
    std::size_t written = 0;
    if (input.empty()) in_w.reset();
    if (in_w) ::fcntl(in_w.get(), F_SETFL, ::fcntl(in_w.get(), F_GETFL) | O_NONBLOCK);
    SigpipeBlock sigpipe_block;

    // Notes the end without reaping: the pid stays reserved until the group has been stopped.
    auto try_reap = [&] {
        if (exited) return;
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid)
            exited = true;
    };

    char buf[65536];
    while (true) {
        if (exited && !out_r && !err_r) break;  // unread input is dropped
        int wait_ms = -1;
        if (deadline) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
            if (left <= 0) {
                oc.timed_out = true;
                break;
            }
            wait_ms = static_cast<int>(std::min<long long>(left + 1, 1'000'000));
        }
        if (!out_r && !err_r && !in_w && !pidfd) {
            // No way to wait on the process itself: poll its state.
            try_reap();
            if (exited) break;
            int step = wait_ms < 0 ? 10 : std::min(wait_ms, 10);
            struct timespec ts{0, static_cast<long>(step) * 1'000'000};
            ::nanosleep(&ts, nullptr);
            continue;
        }
        pollfd fds[4];
        int n = 0, i_out = -1, i_err = -1, i_in = -1, i_pid = -1;
        if (out_r) fds[i_out = n++] = {out_r.get(), POLLIN, 0};
        if (err_r) fds[i_err = n++] = {err_r.get(), POLLIN, 0};
        if (in_w) fds[i_in = n++] = {in_w.get(), POLLOUT, 0};
        if (pidfd && !exited) fds[i_pid = n++] = {pidfd.get(), POLLIN, 0};
        if (n == 0) {
            try_reap();
            if (!exited) {
                // pidfd said it ended but it is not yet reapable; try again shortly.
                struct timespec ts{0, 1'000'000};
                ::nanosleep(&ts, nullptr);
            }
            continue;
        }
        int rc = ::poll(fds, n, wait_ms);
        if (rc < 0) {
            if (errno == EINTR) continue;
            throw Error(std::string("poll failed: ") + std::strerror(errno));
        }
        auto drain = [&](int idx, Fd& fd, std::string& sink) {
            if (idx < 0 || !(fds[idx].revents & (POLLIN | POLLHUP | POLLERR))) return;
            ssize_t got = ::read(fd.get(), buf, sizeof buf);
            if (got > 0)
                sink.append(buf, std::min(static_cast<std::size_t>(got), OUTPUT_LIMIT - sink.size()));
            else if (got == 0 || (errno != EINTR && errno != EAGAIN))
                fd.reset();
        };
        drain(i_out, out_r, oc.result.out);
        drain(i_err, err_r, oc.result.err);
        if (i_in >= 0 && (fds[i_in].revents & (POLLOUT | POLLERR | POLLHUP))) {
            ssize_t put = ::write(in_w.get(), input.data() + written, std::min<std::size_t>(input.size() - written, 65536));
            if (put > 0) {
                written += static_cast<std::size_t>(put);
                if (written == input.size()) in_w.reset();
            } else if (put < 0 && errno != EINTR && errno != EAGAIN) {
                in_w.reset();  // the command stopped reading; the rest is dropped
            }
        }
        if (i_pid >= 0 && (fds[i_pid].revents & POLLIN)) {
            try_reap();
            if (exited) pidfd.reset();
        }
        if (!pidfd) try_reap();
    }

    if (oc.timed_out) {
        in_w.reset();
        kill_and_reap(pid);
        // Whatever the killed group left in the pipes is dropped; a process outside the group
        // that still holds them must not keep us here.
        auto until = Clock::now() + std::chrono::milliseconds(100);
        while ((out_r || err_r) && Clock::now() < until) {
            pollfd fds[2];
            int n = 0;
            Fd* owners[2];
            if (out_r) owners[n] = &out_r, fds[n++] = {out_r.get(), POLLIN, 0};
            if (err_r) owners[n] = &err_r, fds[n++] = {err_r.get(), POLLIN, 0};
            if (::poll(fds, n, 20) <= 0) continue;
            for (int i = 0; i < n; ++i)
                if (fds[i].revents && ::read(owners[i]->get(), buf, sizeof buf) <= 0) owners[i]->reset();
        }
        return oc;
    }
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    oc.result.retc = exit_code(status);
    return oc;
}

std::optional<double> timeout_seconds(const Value& timeout) {
    if (timeout.is_none()) return std::nullopt;
    if (!timeout.is_number()) throw TypeError(std::string("timeout must be a number, not ") + timeout.kind_name());
    return timeout.as_float();
}

std::string timeout_message(const Value& timeout) { return "Timeout after " + str(timeout) + " seconds."; }

std::string os_error_message(int code, const std::string& cmd_text) {
    return "OS Error \"" + std::to_string(code) + " " + std::strerror(code) + "\" calling command \"" + cmd_text + "\"";
}

std::string value_error_message(const std::string& what, const std::string& cmd_text) {
    return "Value Error \"" + what + "\" calling command \"" + cmd_text + "\"";
}

std::string unknown_error_message(const std::string& what, const std::string& cmd_text) {
    return "Unknown error \"" + what + "\" while calling command \"" + cmd_text + "\"";
}

struct Stage {
    std::string text;  // as it stood between its "|", for messages
    std::optional<std::vector<std::string>> words;  // given words, else split from text
};

// Reaps the earlier stages of a pipeline, so that a long-lived caller collects no zombies.
// Once the last stage has ended they end on their own (end of input, a broken pipe); one that
// has not within a short grace, or every one when `stop` is set, is stopped first.
void reap_stages(const std::vector<pid_t>& pids, bool stop) {
    const auto until = Clock::now() + std::chrono::milliseconds(stop ? 0 : 200);
    for (pid_t p : pids) {
        for (;;) {
            int status;
            const pid_t r = ::waitpid(p, &status, WNOHANG);
            if (r == p || (r < 0 && errno != EINTR)) break;
            if (Clock::now() >= until) {
                kill_and_reap(p);
                break;
            }
            struct timespec ts{0, 2'000'000};
            ::nanosleep(&ts, nullptr);
        }
    }
}

Result<CommandResult> run_pipeline(const std::vector<Stage>& stages, const std::vector<std::string>& envp,
                                   const ExecOptions& opts) {
    auto limit = timeout_seconds(opts.timeout);
    Fd null_out;
    std::vector<pid_t> earlier;
    Fd feed_r, feed_w;  // the first stage's empty input
    Fd prev_out;        // read end of the stage before
    pid_t last = -1;
    Fd last_err;
    for (std::size_t i = 0; i < stages.size(); ++i) {
        const Stage& st = stages[i];
        bool is_last = i + 1 == stages.size();
        try {
            std::vector<std::string> words = st.words ? *st.words : detail::split_words(lib::strip(st.text));
            Fd in;
            if (i == 0) {
                std::tie(feed_r, feed_w) = make_pipe();
                feed_w.reset();
                in = std::move(feed_r);
            } else {
                in = std::move(prev_out);
            }
            auto [out_r, out_w] = make_pipe();
            Fd err_r, err_w;
            if (is_last) {
                std::tie(err_r, err_w) = make_pipe();
            } else if (!null_out) {
                null_out = Fd(::open("/dev/null", O_WRONLY | O_CLOEXEC));
                if (!null_out) throw OsError{errno};
            }
            Child c = spawn(words, envp, opts.cwd, in.get(), out_w.get(), is_last ? err_w.get() : null_out.get());
            prev_out = std::move(out_r);
            if (is_last) {
                last = c.pid;
                last_err = std::move(err_r);
            } else {
                earlier.push_back(c.pid);
            }
        } catch (const OsError& e) {
            reap_stages(earlier, true);
            return fail(os_error_message(e.code, st.text));
        } catch (const ValueError& e) {
            reap_stages(earlier, true);
            return fail(value_error_message(e.what(), st.text));
        } catch (const std::exception& e) {
            reap_stages(earlier, true);
            return fail(unknown_error_message(e.what(), st.text));
        }
    }
    Outcome oc = communicate(last, Fd(), std::move(prev_out), std::move(last_err), {}, limit);
    reap_stages(earlier, oc.timed_out);
    if (oc.timed_out) return fail(timeout_message(opts.timeout));
    return std::move(oc.result);
}

Result<CommandResult> run_interpreter(const std::string& cmd, const std::vector<std::string>& envp,
                                      const ExecOptions& opts) {
    auto limit = timeout_seconds(opts.timeout);
    pid_t pid;
    Fd in_w, out_r, err_r;
    try {
        auto [ir, iw] = make_pipe();
        auto [or_, ow] = make_pipe();
        auto [er, ew] = make_pipe();
        Child c = spawn({"/bin/sh", "-c", cmd}, envp, opts.cwd, ir.get(), ow.get(), ew.get());
        pid = c.pid;
        in_w = std::move(iw);
        out_r = std::move(or_);
        err_r = std::move(er);
    } catch (const OsError& e) {
        return fail(os_error_message(e.code, cmd));
    } catch (const ValueError& e) {
        return fail(value_error_message(e.what(), cmd));
    } catch (const std::exception& e) {
        return fail(unknown_error_message(e.what(), cmd));
    }
    Outcome oc = communicate(pid, std::move(in_w), std::move(out_r), std::move(err_r), opts.stdin_text, limit);
    if (oc.timed_out) return fail(timeout_message(opts.timeout));
    return std::move(oc.result);
}

}  // namespace

namespace detail {

std::vector<std::string> split_words(std::string_view s) {
    std::vector<std::string> words;
    std::string word;
    bool in_word = false;
    auto is_sep = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    std::size_t i = 0;
    while (i < s.size()) {
        char c = s[i];
        if (is_sep(c)) {
            if (in_word) words.push_back(std::move(word));
            word.clear();
            in_word = false;
            ++i;
        } else if (c == '\'') {
            auto end = s.find('\'', i + 1);
            if (end == std::string_view::npos) throw ValueError("No closing quotation");
            word.append(s.substr(i + 1, end - i - 1));
            in_word = true;
            i = end + 1;
        } else if (c == '"') {
            in_word = true;
            ++i;
            while (true) {
                if (i >= s.size()) throw ValueError("No closing quotation");
                char d = s[i];
                if (d == '"') {
                    ++i;
                    break;
                }
                if (d == '\\' && i + 1 < s.size() && (s[i + 1] == '"' || s[i + 1] == '\\')) {
                    word.push_back(s[i + 1]);
                    i += 2;
                } else {
                    word.push_back(d);
                    ++i;
                }
            }
        } else if (c == '\\') {
            if (i + 1 >= s.size()) throw ValueError("No escaped character");
            word.push_back(s[i + 1]);
            in_word = true;
            i += 2;
        } else {
            word.push_back(c);
            in_word = true;
            ++i;
        }
    }
    if (in_word) words.push_back(std::move(word));
    return words;
}

}  // namespace detail

Result<CommandResult> shell_exec(const std::string& cmd, const ExecOptions& opts) {
    std::vector<std::string> envp;
    try {
        envp = child_environment(opts.env);
    } catch (const ValueError& e) {
        return fail(value_error_message(e.what(), cmd));
    }
    if (opts.shell || !opts.stdin_text.empty()) return run_interpreter(cmd, envp, opts);

    std::vector<Stage> stages;
    std::size_t start = 0;
    while (true) {
        auto bar = cmd.find('|', start);
        stages.push_back(Stage{cmd.substr(start, bar == std::string::npos ? std::string::npos : bar - start), {}});
        if (bar == std::string::npos) break;
        start = bar + 1;
    }
    return run_pipeline(stages, envp, opts);
}

Result<CommandResult> exec_words(const std::vector<std::string>& words, const std::string& cmd_text,
                                 const ExecOptions& opts) {
    std::vector<std::string> envp;
    try {
        envp = child_environment(opts.env);
    } catch (const ValueError& e) {
        return fail(value_error_message(e.what(), cmd_text));
    }
    return run_pipeline({Stage{cmd_text, words}}, envp, opts);
}

std::string get_command_output(const std::string& cmd, std::string_view regex) {
    auto res = shell_exec(cmd);
    if (!res) return {};
    std::string text = res->out.empty() && !res->err.empty() ? res->err : res->out;
    text = std::string(lib::strip(text));
    if (regex.empty()) return text;

    std::optional<txt::Match> m;
    try {
        m = txt::search(txt::compile(regex), text);
    } catch (const txt::RegexError&) {
        return {};
    }
    if (!m || m->groups() < 1) return {};
    auto group = m->group(1);
    return group ? std::string(lib::strip(*group)) : std::string();
}

}  // namespace lib::shell
