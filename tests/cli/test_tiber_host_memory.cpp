// What tiber-host costs on inputs without end or without measure, run the
// way an operator runs it (by name, from PATH):
// - a script on a pipe that never ends is played as it comes, with memory
//   flat and no file made (a spool of it once filled the temporary
//   directory and played nothing), and nothing is left behind when the run
//   is interrupted;
// - a 64 MiB line of the costliest shapes (empty objects) costs a small
//   multiple of its size (a document of it once cost some 35 times).
// Each run is bounded by a deadline; what is measured is a count of steps
// played, never a time.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::seconds kDeadline{120};

std::string Scratch(const std::string& name) {
    const std::string path = ::testing::TempDir() + "tiber_host_memory_" + std::to_string(getpid()) + "_" + name;
    mkdir(path.c_str(), 0700);
    return path;
}

std::vector<std::string> Entries(const std::string& directory) {
    std::vector<std::string> names;
    if (DIR* dir = opendir(directory.c_str())) {
        while (const dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        closedir(dir);
    }
    return names;
}

// The files process `pid` holds open that are not the pipes and terminals
// it was given: a spool, named or unnamed, shows here.
std::vector<std::string> OpenFiles(pid_t pid) {
    std::vector<std::string> files;
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    for (const std::string& fd : Entries(fds)) {
        char target[4096];
        const ssize_t length = readlink((fds + "/" + fd).c_str(), target, sizeof target - 1);
        if (length <= 0) continue;
        const std::string link(target, static_cast<std::size_t>(length));
        if (link.rfind("pipe:", 0) == 0 || link.rfind("socket:", 0) == 0 || link.rfind("anon_inode:", 0) == 0 ||
            link.rfind("/dev/", 0) == 0) {
            continue;
        }
        files.push_back(fd + " -> " + link);
    }
    return files;
}

// Resident memory of `pid`, in KiB, from /proc/<pid>/status.
long ResidentKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return -1;
}

// tiber-host started by name, with the build's program directory first on
// PATH; standard input and output are pipes held here.
struct Child {
    pid_t pid = -1;
    int input = -1;   // written here: the child's standard input
    int output = -1;  // read here: the child's standard output
};

Child Start(const std::vector<std::string>& arguments, const std::string& tmpdir, const std::string& stdinFile = "") {
    int in[2];
    int out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        if (stdinFile.empty()) {
            dup2(in[0], 0);
        } else {
            const int file = open(stdinFile.c_str(), O_RDONLY);
            dup2(file, 0);
        }
        dup2(out[1], 1);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        // Nothing of the test's own (ctest's log among them) reaches the child,
        // so that every file it holds is one it opened.
        for (int fd = 3; fd < 4096; ++fd) close(fd);
        setenv("TMPDIR", tmpdir.c_str(), 1);
        unsetenv("TIBER_MODULE_DIR");
        const std::string path = std::string(TIBER_HOST_DIR) + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "");
        setenv("PATH", path.c_str(), 1);
        std::vector<char*> argv;
        std::string name = "tiber-host";
        argv.push_back(name.data());
        std::vector<std::string> copies = arguments;
        for (std::string& argument : copies) argv.push_back(argument.data());
        argv.push_back(nullptr);
        execvp("tiber-host", argv.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    if (!stdinFile.empty()) {
        close(in[1]);
        in[1] = -1;
    }
    return Child{pid, in[1], out[0]};
}

// Waits for the child to end, up to `deadline`; kills it after. The exit
// status, or -1 when it had to be killed; `usage` gets what it used.
int Wait(pid_t pid, Clock::time_point deadline, rusage* usage) {
    for (;;) {
        int status = 0;
        const pid_t done = wait4(pid, &status, WNOHANG, usage);
        if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (Clock::now() > deadline) {
            kill(pid, SIGKILL);
            wait4(pid, &status, 0, usage);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Reads the child's output until it has told `lines` steps played ("line
// N: ..." lines), or the deadline passes. False at the deadline or at the
// end of the output.
class Output {
public:
    explicit Output(int fd) : fd_(fd) {}
    bool UntilPlayed(uint64_t lines, Clock::time_point deadline) {
        char buffer[1 << 16];
        while (played_ < lines) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) return false;
            pollfd poll_fd{fd_, POLLIN, 0};
            if (poll(&poll_fd, 1, static_cast<int>(left)) <= 0) continue;
            const ssize_t count = read(fd_, buffer, sizeof buffer);
            if (count <= 0) return false;
            for (ssize_t i = 0; i < count; ++i) {
                // A step's line starts "line "; the lines under it are indented.
                if (atLineStart_ && buffer[i] == 'l') ++played_;
                atLineStart_ = buffer[i] == '\n';
            }
        }
        return true;
    }
    void Drain(Clock::time_point deadline) { UntilPlayed(UINT64_MAX, deadline); }
    uint64_t played() const { return played_; }

private:
    int fd_;
    uint64_t played_ = 0;
    bool atLineStart_ = true;
};

const std::string kPost =
    R"({"post": "rewriter", "from": "gateway", "items": {"100": {"2": "backend"}, "3": {"0": 1}, "19": {"0": 1001}}})";
const std::string kMgr = R"({"mgr": "rewriter", "function": "mf_GetMonitorInfo"})";

// Writes steps to `fd` until told to stop, then closes it: a pipe with no
// end of its own.
class EndlessWriter {
public:
    // Writes never block, so that Stop returns while the child, whose output
    // nobody reads any more, waits.
    explicit EndlessWriter(int fd) : fd_(fd) {
        fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
        thread_ = std::thread([this] { Write(); });
    }
    ~EndlessWriter() {
        Stop();
        thread_.join();
    }
    // Ends the input after the batch being written: lines stay whole.
    void Stop() { stop_ = true; }

private:
    void Write() {
        std::string batch;
        for (int i = 0; i < 500; ++i) batch += (i % 10 == 9 ? kMgr : kPost) + "\n";
        while (!stop_) {
            std::size_t at = 0;
            while (at < batch.size()) {
                pollfd poll_fd{fd_, POLLOUT, 0};
                if (poll(&poll_fd, 1, 100) <= 0) continue;
                const ssize_t count = write(fd_, batch.data() + at, batch.size() - at);
                if (count < 0 && errno == EAGAIN) continue;
                if (count <= 0) {  // the child is gone
                    close(fd_);
                    return;
                }
                at += static_cast<std::size_t>(count);
            }
        }
        close(fd_);
    }

    int fd_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

std::vector<std::string> RunArguments() {
    return {"run", "--module-dir", TIBER_MODULE_DIR, std::string(TIBER_SOURCE_DIR) + "/examples/host.xml"};
}

TEST(EndlessPipe, IsPlayedAsItComesWithMemoryAndDiskFlat) {
    signal(SIGPIPE, SIG_IGN);
    const std::string tmpdir = Scratch("tmp");
    const Clock::time_point deadline = Clock::now() + kDeadline;
    Child child = Start(RunArguments(), tmpdir);
    ASSERT_GT(child.pid, 0);
    Output output(child.output);
    long warm = 0;
    long later = 0;
    std::vector<std::string> files;
    rusage usage{};
    int status = 0;
    {
        EndlessWriter writer(child.input);
        // Steps are seen played while the pipe is still open: played as they come.
        const bool first = output.UntilPlayed(50000, deadline);
        warm = ResidentKiB(child.pid);
        const bool second = first && output.UntilPlayed(450000, deadline);
        later = ResidentKiB(child.pid);
        files = OpenFiles(child.pid);
        EXPECT_TRUE(second) << "played " << output.played() << " steps before the deadline";
        EXPECT_EQ(Entries(tmpdir), std::vector<std::string>{}) << "a file in TMPDIR";
        writer.Stop();
        output.Drain(deadline);
        status = Wait(child.pid, deadline, &usage);
    }
    EXPECT_EQ(status, 0) << "the run ends with its input";
    close(child.output);
    std::cout << "endless pipe: resident " << warm << " KiB after 50000 steps, " << later << " KiB after 450000 ("
              << output.played() << " played); peak " << usage.ru_maxrss << " KiB\n";
    EXPECT_GT(warm, 0);
    EXPECT_LE(later - warm, 1024) << "memory grew by " << (later - warm) << " KiB over 400000 steps";
    EXPECT_EQ(files, std::vector<std::string>{}) << "a file is held open while a pipe is played";
}

// Interrupted while it plays a pipe, the run leaves nothing behind.
TEST(EndlessPipe, LeavesNothingBehindWhenInterrupted) {
    signal(SIGPIPE, SIG_IGN);
    for (const int signal_number : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(strsignal(signal_number));
        const std::string tmpdir = Scratch("tmp_" + std::to_string(signal_number));
        const Clock::time_point deadline = Clock::now() + kDeadline;
        Child child = Start(RunArguments(), tmpdir);
        ASSERT_GT(child.pid, 0);
        Output output(child.output);
        {
            EndlessWriter writer(child.input);
            ASSERT_TRUE(output.UntilPlayed(1000, deadline));
            kill(child.pid, signal_number);
            rusage usage{};
            EXPECT_EQ(Wait(child.pid, deadline, &usage), 128 + signal_number);
        }
        close(child.output);
        EXPECT_EQ(Entries(tmpdir), std::vector<std::string>{});
    }
}

// A line of `bytes` bytes: `head`, then `unit` (numbered where it holds
// "#") until the line is full, then `tail`.
std::string WriteLine(const std::string& path, const std::string& head, const std::string& unit,
                      const std::string& tail, std::size_t bytes) {
    std::string line = head;
    line.reserve(bytes + 64);
    for (uint64_t n = 0;; ++n) {
        std::string piece = unit;
        const std::size_t mark = piece.find('#');
        if (mark != std::string::npos) piece.replace(mark, 1, std::to_string(n));
        if (n > 0) piece = "," + piece;
        if (line.size() + piece.size() + tail.size() > bytes) break;
        line += piece;
    }
    line += tail;
    std::ofstream(path, std::ios::binary) << line << "\n";
    return path;
}

long PeakKiB(const std::string& steps, int* status) {
    const std::string tmpdir = Scratch("tmp_peak");
    std::vector<std::string> arguments = RunArguments();
    arguments.push_back(steps);
    Child child = Start(arguments, tmpdir);
    close(child.input);
    Output output(child.output);
    const Clock::time_point deadline = Clock::now() + kDeadline;
    output.Drain(deadline);
    rusage usage{};
    *status = Wait(child.pid, deadline, &usage);
    close(child.output);
    return usage.ru_maxrss;
}

TEST(WorstLine, CostsASmallMultipleOfItsSize) {
    constexpr std::size_t kLine = (std::size_t{64} << 20) - 1;
    const std::string dir = Scratch("lines");
    const std::string post = R"({"post": "rewriter", "from": "gateway", "items": {)";
    struct Shape {
        const char* name;
        std::string head, unit, tail;
    };
    const Shape shapes[] = {
        {"items of empty objects", post, R"("#": {})", "}}"},
        {"values of one item", post + R"("1": {)", R"("#": 1)", "}}}"},
        {"an array of empty objects", "[", "{}", "]"},
        {"keys of empty objects before the kind", "{", R"("k#": {})", R"(, "note": "x"})"},
    };
    int status = 0;
    const long baseline = PeakKiB(WriteLine(dir + "/small.jsonl", R"({"note": ")", "x", "\"}", 100), &status);
    ASSERT_EQ(status, 0);
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.name);
        const std::string path = WriteLine(dir + "/line.jsonl", shape.head, shape.unit, shape.tail, kLine);
        const long peak = PeakKiB(path, &status);
        std::remove(path.c_str());
        EXPECT_EQ(status, 2) << "refused";
        std::cout << "64 MiB line, " << shape.name << ": peak " << peak << " KiB, " << baseline
                  << " KiB for a line of 100 bytes\n";
        // The line itself, once, and less than as much again.
        EXPECT_LE(peak - baseline, static_cast<long>(2 * kLine / 1024));
    }
}

}  // namespace
