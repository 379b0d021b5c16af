#include "headlessrun.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "measure.h"

namespace {

// Runs argv with stdout and stderr to outPath and waits for it; peak memory and exit code through *r.
void spawnAndWait(const char* const* argv, const char* outPath, int* exitCode, long* peakRssKb) {
    *exitCode = -1;
    *peakRssKb = 0;
    pid_t pid = fork();
    if (pid < 0) return;
    if (pid == 0) {
        int fd = open(outPath, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
            close(fd);
        }
        execv(argv[0], (char* const*)argv);
        _exit(127);
    }
    int status = 0;
    struct rusage usage;
    memset(&usage, 0, sizeof usage);
    if (wait4(pid, &status, 0, &usage) != pid) return;
    *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    *peakRssKb = usage.ru_maxrss;
}

}  // namespace

// A process keeps the peak of the memory it had before exec, so a child forked straight
// from this (large) process would report at least our own peak. The child is started by a
// fresh copy of this program instead, whose memory is small; it reports back in a file.
int measureChildMain(int argc, char** argv) {
    if (argc < 5) return 2;
    const char* outPath = argv[2];
    const char* reportPath = argv[3];
    int code;
    long rss;
    spawnAndWait((const char* const*)(argv + 4), outPath, &code, &rss);
    FILE* f = fopen(reportPath, "w");
    if (!f) return 2;
    fprintf(f, "%d %ld\n", code, rss);
    fclose(f);
    return 0;
}

childresult runChild(const char* const* argv, const char* stdoutPath) {
    childresult r;
    memset(&r, 0, sizeof r);
    r.exitCode = -1;
    std::string report = std::string(stdoutPath) + ".report";
    // The link, not the path /proc/self/exe itself, which a profiler running us would take.
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return r;
    self[n] = 0;
    std::vector<const char*> args = {self, MeasureChildFlag, stdoutPath, report.c_str()};
    for (int i = 0; argv[i]; i++) args.push_back(argv[i]);
    args.push_back(nullptr);
    fflush(nullptr);
    double start = nowMs();
    int launcherCode;
    long launcherRss;
    spawnAndWait(args.data(), "/dev/null", &launcherCode, &launcherRss);
    r.wallMs = nowMs() - start;
    FILE* f = fopen(report.c_str(), "r");
    if (launcherCode != 0 || !f) {
        if (f) fclose(f);
        return r;
    }
    r.started = fscanf(f, "%d %ld", &r.exitCode, &r.peakRssKb) == 2;
    fclose(f);
    unlink(report.c_str());
    f = fopen(stdoutPath, "r");
    if (f) {
        char line[256];
        while (fgets(line, sizeof line, f))
            if (strstr(line, "replay mismatch")) r.sawMismatch = true;
        fclose(f);
    }
    return r;
}

bool hashFile(const char* path, uint64_t* sum) {
    FILE* f = fopen(path, "rb");
    if (!f) return false;
    uint64_t h = 1469598103934665603ull;
    int c;
    while ((c = fgetc(f)) != EOF) {
        h ^= (uint64_t)(unsigned char)c;
        h *= 1099511628211ull;
    }
    fclose(f);
    *sum = h;
    return true;
}

bool sameFile(const char* a, const char* b) {
    FILE* fa = fopen(a, "rb");
    FILE* fb = fopen(b, "rb");
    bool same = fa && fb;
    long bytes = 0;
    while (same) {
        int ca = fgetc(fa), cb = fgetc(fb);
        if (ca != cb) same = false;
        if (ca == EOF || cb == EOF) break;
        bytes++;
    }
    if (fa) fclose(fa);
    if (fb) fclose(fb);
    // Two empty streams prove nothing.
    return same && bytes > 0;
}
