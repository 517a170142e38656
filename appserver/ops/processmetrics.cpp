/*
 * Reads figures about the running process from /proc, sysconf and getrlimit and returns them as
 * named metrics in a fixed order. /proc/self/stat is read once per call, and the CPU, memory and
 * start time figures share its fields. A source that cannot be read leaves its figure without a
 * value while the others are still filled.
 */
#include "processmetrics.h"

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace appserver::metrics {

namespace {

std::string readFile(const char* path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// /proc/self/stat's fields after the command (which may hold blanks and parentheses): the
// first of them, the state, is field 3.
std::vector<std::string> statFields() {
    const std::string stat = readFile("/proc/self/stat");
    // The last parenthesis ends the command even when the command holds one itself: in "7 (a) b) S
    // 1" the split starts at " S 1".
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) return {};
    std::istringstream rest(stat.substr(close + 1));
    std::vector<std::string> fields;
    for (std::string field; rest >> field;) fields.push_back(field);
    return fields;
}

// Field NUMBER of /proc/self/stat (man 5 proc counts from 1).
std::optional<double> statField(const std::vector<std::string>& fields, std::size_t number) {
    // fields[0] is field 3, so field 14 is fields[11]; a shorter list gives no value instead of a
    // read past its end.
    if (number < 3 || number - 3 >= fields.size()) return std::nullopt;
    return std::strtod(fields[number - 3].c_str(), nullptr);
}

// The machine's boot, in seconds since the epoch (/proc/stat's btime).
std::optional<double> bootTime() {
    std::istringstream stat(readFile("/proc/stat"));
    for (std::string line; std::getline(stat, line);)
        if (line.rfind("btime ", 0) == 0) return std::strtod(line.c_str() + 6, nullptr);
    return std::nullopt;
}

// Descriptors are listed by number, so the leading dot singles out the entries "." and "..", which
// are not counted.
std::optional<double> openDescriptors() {
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir) return std::nullopt;
    double count = 0;
    while (const dirent* entry = ::readdir(dir))
        if (entry->d_name[0] != '.') ++count;
    ::closedir(dir);
    return count - 1;  // the folder's own descriptor, open while it is read
}

}  // namespace

std::vector<ProcessFigure> processFigures() {
    std::vector<ProcessFigure> figures;
    const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
    const double pageSize = static_cast<double>(::sysconf(_SC_PAGESIZE));
    const std::vector<std::string> fields = statFields();
    const std::optional<double> user = statField(fields, 14);
    const std::optional<double> system = statField(fields, 15);
    std::optional<double> cpu;
    // Both fields count clock ticks: 250 user and 50 system ticks at 100 a second are 3 seconds.
    if (user && system) cpu = (*user + *system) / ticks;
    figures.push_back({"process_cpu_seconds_total", "counter",
                       "Total user and system CPU time spent in seconds.", cpu});
    std::optional<double> resident = statField(fields, 24);
    // Field 24 counts pages, while field 23 is already in bytes and is passed on as it is.
    if (resident) *resident *= pageSize;
    figures.push_back(
        {"process_resident_memory_bytes", "gauge", "Resident memory size in bytes.", resident});
    figures.push_back({"process_virtual_memory_bytes", "gauge", "Virtual memory size in bytes.",
                       statField(fields, 23)});
    figures.push_back(
        {"process_open_fds", "gauge", "Number of open file descriptors.", openDescriptors()});
    rlimit limit{};
    std::optional<double> maxFds;
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) maxFds = static_cast<double>(limit.rlim_cur);
    figures.push_back(
        {"process_max_fds", "gauge", "Maximum number of open file descriptors.", maxFds});
    const std::optional<double> started = statField(fields, 22);
    const std::optional<double> boot = bootTime();
    std::optional<double> start;
    // Field 22 counts ticks since boot: a boot at 1000 and 500 ticks at 100 a second give 1005.
    if (started && boot) start = *boot + *started / ticks;
    figures.push_back({"process_start_time_seconds", "gauge",
                       "Start time of the process since unix epoch in seconds.", start});
    return figures;
}

}  // namespace appserver::metrics
