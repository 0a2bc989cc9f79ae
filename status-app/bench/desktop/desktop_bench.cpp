// The tray program on a desktop next to Debian's Chromium showing the same page in app
// mode (the engine a browser-based tray program would carry), each on a desktop of its own
// (Xvfb and openbox):
//   start-up  time from starting the process to the cached data painted in its window
//   memory    proportional set size (Pss) of all its processes, 15 repositories shown
//   idle      CPU time of the program and its WebKit processes over some minutes of rounds
//             against the fake GitHub server (poll_minutes 1), window hidden next to shown;
//             with "tray", window hidden on both, its icon in the X11 tray (trayer) next to
//             a StatusNotifierItem panel (status-notifier-watcher, gtk-sni-tray-standalone)
//   long round  the tray program alone over a long list of quiet repositories, window
//             shown: how long page commands wait during a round and how large the page's
//             process grows against its size before the round
//   cached    the tray program alone, started from a cached snapshot of 15 repositories
//             and from one of thousands, or from one just under its bound whose every
//             entry is of the wrong kind (`{"repos":[0,0,…]}`): its own resident memory and
//             peak
// Usage: mirel_app_desktop_bench [runs] [idle minutes] [long-round repositories | tray]
// (defaults 5, 10 and 0; 0 leaves that part out), or
// mirel_app_desktop_bench [runs] 0 cached [repositories | wrong] [program ...] (default
// 5,000; other builds of the tray program to compare with this one). Figures go to standard
// output, progress to standard error.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fmt/core.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "fake_github.h"
#include "fake_repo.h"
#include "mirel/shell_testing/control_client.h"
#include "mirel/shell_testing/desktop.h"
#include "mirel/shell_testing/process.h"
#include "mirel/snapshot.h"
#include "mirel/testing/file.h"
#include "mirel/testing/temp_dir.h"
#include "mirel/time.h"
#include "page_server.h"

namespace mirel::bench {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using shell_testing::ControlClient;
using shell_testing::Desktop;
using shell_testing::DesktopOptions;
using shell_testing::Environment;
using shell_testing::eventually;
using shell_testing::Process;
using shell_testing::run_command;
using Clock = std::chrono::steady_clock;

namespace fs = std::filesystem;

constexpr std::size_t kRepositories = 15;
constexpr int kWidth = 1340;
constexpr int kHeight = 560;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

std::string spread(const std::vector<double>& values, const char* format) {
  if (values.empty()) return "—";
  const auto [low, high] = std::minmax_element(values.begin(), values.end());
  return fmt::format(fmt::runtime(format), median(values)) + " (" +
         fmt::format(fmt::runtime(format), *low) + "–" + fmt::format(fmt::runtime(format), *high) +
         ")";
}

// ---------------------------------------------------------------------------
// The page's data

// The page tests' 15-repository snapshot, moved in time so that its newest fetch lies 90
// minutes back: every age on the page then reads in hours or days and does not change
// while a run watches the window, and with poll_minutes 120 no round is due.
json cached_snapshot() {
  json snapshot = json::parse(mirel::testing::read_file(
      fs::path(MIREL_SOURCE_DIR) / "ui/tests/fixtures/snapshot-realistic.json"));
  const Time fixture_now = *parse_time("2026-12-14T12:00:00Z");
  const auto shift = (now_utc() - 90min) - fixture_now;
  std::function<void(json&)> move = [&](json& value) {
    if (value.is_object() || value.is_array()) {
      for (auto& inner : value) move(inner);
    } else if (value.is_string()) {
      const std::string& text = value.get_ref<const std::string&>();
      if (text.size() >= 20 && text[4] == '-' && text[10] == 'T') {
        if (const auto t = parse_time(text)) value = format_time(*t + shift);
      }
    }
  };
  move(snapshot);
  snapshot["poll_secs"] = 7200;
  snapshot["stale_after_secs"] = 14400;
  return snapshot;
}

std::string repo_list(const json& snapshot) {
  std::string list;
  for (const json& entry : snapshot["repos"]) {
    list += (list.empty() ? "\"" : ", \"") + entry["repo"].get<std::string>() + "\"";
  }
  return list;
}

// ---------------------------------------------------------------------------
// Processes

struct ProcInfo {
  pid_t pid = 0;
  pid_t parent = 0;
  pid_t group = 0;
  std::string name;
  double cpu_s = 0.0;  // utime + stime
};

std::vector<ProcInfo> all_processes() {
  static const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
  std::vector<ProcInfo> list;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // A process of the busy machine may end while it is read: it is left out.
    std::string stat;
    std::string command;
    try {
      stat = mirel::testing::read_file(entry.path() / "stat");
      command = mirel::testing::read_file(entry.path() / "cmdline");
    } catch (const std::exception&) {
      continue;
    }
    const auto open = stat.find('(');
    const auto close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    ProcInfo info;
    info.pid = std::stoi(name);
    info.name = stat.substr(open + 1, close - open - 1);
    // Chromium's processes share one name; their kind is in the command line.
    std::replace(command.begin(), command.end(), '\0', ' ');
    if (const auto type = command.find("--type="); type != std::string::npos) {
      info.name += " " + command.substr(type + 7, command.find(' ', type) - type - 7);
    }
    // After ")": state ppid pgrp session tty tpgid flags minflt cminflt majflt cmajflt
    // utime stime ...
    std::vector<std::string> fields;
    std::string field;
    for (std::size_t i = close + 2; i <= stat.size(); ++i) {
      if (i == stat.size() || stat[i] == ' ') {
        fields.push_back(field);
        field.clear();
      } else {
        field += stat[i];
      }
    }
    if (fields.size() < 13) continue;
    info.parent = std::stoi(fields[1]);
    info.group = std::stoi(fields[2]);
    info.cpu_s = (std::stod(fields[11]) + std::stod(fields[12])) / ticks;
    list.push_back(info);
  }
  return list;
}

// The process started as `root` (in a process group of its own) and every process it
// started, also those that left for a group of their own or were handed to init.
std::vector<ProcInfo> family(pid_t root) {
  const auto list = all_processes();
  std::set<pid_t> members{root};
  for (bool grew = true; grew;) {
    grew = false;
    for (const ProcInfo& p : list) {
      if (!members.contains(p.pid) && (members.contains(p.parent) || p.group == root)) {
        members.insert(p.pid);
        grew = true;
      }
    }
  }
  std::vector<ProcInfo> out;
  for (const ProcInfo& p : list) {
    if (members.contains(p.pid)) out.push_back(p);
  }
  return out;
}

double pss_mib(pid_t pid) {
  const std::string text =
      mirel::testing::read_file(fs::path("/proc") / std::to_string(pid) / "smaps_rollup");
  const auto at = text.find("\nPss:");
  if (at == std::string::npos) return 0.0;
  return std::stod(text.substr(at + 5)) / 1024.0;
}

struct Memory {
  double total_mib = 0.0;  // Pss
  double alone_mib = 0.0;  // see memory_of
  std::size_t processes = 0;
  std::map<std::string, double> by_name;
};

// Pss divides a shared page among all processes that map it, also those of other programs
// on the machine (another browser or WebKit program shares their libraries), so it moves
// with what else runs. The second figure does not: each process's private pages, plus
// every page it shares counted once for the whole family (the largest share of each
// mapping among its processes, a mapping known by its file and offset, or for anonymous
// memory by its address, which forked processes keep).
Memory memory_of(pid_t root) {
  Memory memory;
  std::map<std::string, double> shared_kib;
  for (const ProcInfo& p : family(root)) {
    const double mib = pss_mib(p.pid);
    memory.total_mib += mib;
    memory.by_name[p.name] += mib;
    ++memory.processes;
    std::istringstream smaps(
        mirel::testing::read_file(fs::path("/proc") / std::to_string(p.pid) / "smaps"));
    std::string key;
    std::map<std::string, double> here;
    for (std::string line; std::getline(smaps, line);) {
      std::istringstream fields(line);
      std::string first;
      fields >> first;
      if (first.find('-') != std::string::npos && !first.ends_with(':')) {
        std::string permissions, offset, device, inode, path;
        fields >> permissions >> offset >> device >> inode;
        std::getline(fields >> std::ws, path);
        key = path.empty() || path.starts_with('[') ? first + path : path + "@" + offset;
      } else if (first == "Private_Clean:" || first == "Private_Dirty:") {
        double kib = 0.0;
        fields >> kib;
        memory.alone_mib += kib / 1024.0;
      } else if (first == "Shared_Clean:" || first == "Shared_Dirty:") {
        double kib = 0.0;
        fields >> kib;
        here[key] += kib;
      }
    }
    for (const auto& [mapping, kib] : here) {
      shared_kib[mapping] = std::max(shared_kib[mapping], kib);
    }
  }
  for (const auto& [mapping, kib] : shared_kib) memory.alone_mib += kib / 1024.0;
  return memory;
}

// A D-Bus session bus, as every desktop session has: without one, programs spend their
// start-up trying to launch one.
class SessionBus {
 public:
  explicit SessionBus(const Desktop& desktop)
      : path_(desktop.runtime_dir() / "bus"),
        daemon_(Process::start({"dbus-daemon", "--session", "--nofork", "--nopidfile",
                                "--address=unix:path=" + path_.string()},
                               desktop.environment(), desktop.log("dbus"))) {
    if (!eventually([&] { return fs::exists(path_); })) {
      throw std::runtime_error("the session bus did not start");
    }
  }
  /// The environment entry that leads programs to it.
  [[nodiscard]] std::string address() const {
    return "DBUS_SESSION_BUS_ADDRESS=unix:path=" + path_.string();
  }

  /// Starts a panel that shows StatusNotifierItems on this bus, and waits until its host
  /// is known to its watcher.
  void start_sni_panel(const Desktop& desktop) {
    watcher_ = Process::start({"status-notifier-watcher"}, desktop.environment({address()}),
                              desktop.log("watcher"));
    host_ = Process::start({"gtk-sni-tray-standalone", "--bottom", "--end"},
                           desktop.environment({address()}), desktop.log("sni-host"));
    const bool hosted = eventually([&] {
      return run_command(
                 {"gdbus", "call", "--address", "unix:path=" + path_.string(), "--dest",
                  "org.kde.StatusNotifierWatcher", "--object-path", "/StatusNotifierWatcher",
                  "--method", "org.freedesktop.DBus.Properties.Get",
                  "org.kde.StatusNotifierWatcher", "IsStatusNotifierHostRegistered"},
                 desktop.environment(), desktop.log("gdbus"))
                 .out.find("true") != std::string::npos;
    });
    if (!hosted) throw std::runtime_error("the StatusNotifierItem panel did not start");
  }

 private:
  fs::path path_;
  Process daemon_;
  Process watcher_;
  Process host_;
};

// ---------------------------------------------------------------------------
// Watching a window being painted

int ignore_x_errors(Display*, XErrorEvent*) { return 0; }

// The visible top-level window of process `pid`, from the window manager's client list.
::Window client_of(Display* display, pid_t pid) {
  const Atom clients = XInternAtom(display, "_NET_CLIENT_LIST", False);
  const Atom pid_atom = XInternAtom(display, "_NET_WM_PID", False);
  Atom type;
  int format;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  ::Window found = 0;
  if (XGetWindowProperty(display, DefaultRootWindow(display), clients, 0, 1024, False, XA_WINDOW,
                         &type, &format, &count, &after, &data) == Success &&
      data != nullptr) {
    const auto* windows = reinterpret_cast<const ::Window*>(data);
    for (unsigned long i = 0; i < count && found == 0; ++i) {
      unsigned char* pid_data = nullptr;
      unsigned long pid_count = 0;
      if (XGetWindowProperty(display, windows[i], pid_atom, 0, 1, False, XA_CARDINAL, &type,
                             &format, &pid_count, &after, &pid_data) == Success &&
          pid_data != nullptr && pid_count == 1 &&
          static_cast<pid_t>(*reinterpret_cast<const unsigned long*>(pid_data)) == pid) {
        XWindowAttributes attributes;
        if (XGetWindowAttributes(display, windows[i], &attributes) &&
            attributes.map_state == IsViewable) {
          found = windows[i];
        }
      }
      if (pid_data != nullptr) XFree(pid_data);
    }
  }
  if (data != nullptr) XFree(data);
  return found;
}

// A hash of what the window shows now; nothing when it cannot be read.
std::optional<std::uint64_t> frame_hash(Display* display, ::Window window) {
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable) {
    return std::nullopt;
  }
  XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(attributes.width),
                            static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
  if (image == nullptr) return std::nullopt;
  // FNV-1a over the rows' bytes, a word at a time.
  std::uint64_t hash = 1469598103934665603ull;
  for (int y = 0; y < image->height; ++y) {
    const char* row = image->data + static_cast<std::ptrdiff_t>(y) * image->bytes_per_line;
    const int bytes = image->width * image->bits_per_pixel / 8;
    for (int i = 0; i + 8 <= bytes; i += 8) {
      std::uint64_t word;
      std::memcpy(&word, row + i, 8);
      hash = (hash ^ word) * 1099511628211ull;
    }
  }
  hash ^=
      static_cast<std::uint64_t>(image->width) << 32 | static_cast<std::uint64_t>(image->height);
  XDestroyImage(image);
  return hash;
}

// The started process's own resident memory (VmRSS) and its peak so far (VmHWM).
struct OwnMemory {
  double resident_mib = 0.0;
  double peak_mib = 0.0;
};

OwnMemory own_memory(pid_t pid) {
  const std::string text =
      mirel::testing::read_file(fs::path("/proc") / std::to_string(pid) / "status");
  const auto field = [&](std::string_view name) {
    const auto at = text.find(name);
    return at == std::string::npos ? 0.0 : std::stod(text.substr(at + name.size())) / 1024.0;
  };
  return {field("\nVmRSS:"), field("\nVmHWM:")};
}

struct StartRun {
  double window_ms = 0.0;   // the window first on the screen
  double painted_ms = 0.0;  // the first frame of what it then shows for good
  Memory memory;
  OwnMemory own;  // the started process alone
  bool ok = false;
};

// Starts `argv`, watches its window until what it shows has not changed for three
// seconds, then takes the memory of all its processes and ends it.
StartRun watch_start(Desktop& desktop, const std::vector<std::string>& argv, const Environment& env,
                     const std::string& log, const std::string& shot) {
  Display* display = desktop.x11();
  // The pointer in a corner, away from where the window opens: a row under it would be
  // drawn hovered (a frame more) and show its tooltip.
  desktop.run({"xdotool", "mousemove", "1599", "899"});
  StartRun run;
  const Clock::time_point start = Clock::now();
  Process process = Process::start(argv, env, log);
  ::Window window = 0;
  std::optional<std::uint64_t> last;
  double last_change_ms = 0.0;
  const double give_up_ms = 30000.0;
  while (ms_since(start) < give_up_ms) {
    if (window == 0) {
      window = client_of(display, process.pid());
      if (window != 0)
        run.window_ms = ms_since(start);
      else
        std::this_thread::sleep_for(2ms);
      continue;
    }
    const double at = ms_since(start);
    const auto hash = frame_hash(display, window);
    if (hash && hash != last) {
      last = hash;
      last_change_ms = at;
    }
    if (last && ms_since(start) - last_change_ms >= 3000.0) {
      run.painted_ms = last_change_ms;
      run.ok = true;
      break;
    }
    std::this_thread::sleep_for(2ms);
  }
  if (run.ok) {
    run.own = own_memory(process.pid());
    run.memory = memory_of(process.pid());
    if (!shot.empty()) desktop.screenshot(shot);
  }
  process.stop();
  return run;
}

// ---------------------------------------------------------------------------
// Start-up and memory, side by side

struct Contender {
  std::string name;
  std::function<StartRun(const std::string& shot)> run_once;
  std::vector<StartRun> runs{};
};

void start_and_memory(int runs) {
  const json snapshot = cached_snapshot();
  mirel::testing::FakeGitHub github;  // never asked: the cache is fresh for two hours
  mirel::testing::TempDir scratch;

  // Chromium's page: the ui folder served on localhost with the same snapshot.
  const fs::path site = scratch / "site";
  fs::create_directories(site);
  for (const auto& entry : fs::directory_iterator(fs::path(MIREL_SOURCE_DIR) / "ui")) {
    if (entry.is_regular_file() && entry.path().filename() != "dev-snapshot.json") {
      fs::copy_file(entry.path(), site / entry.path().filename());
    }
  }
  mirel::testing::write_file(site / "dev-snapshot.json", snapshot.dump());
  PageServer server(site);
  const std::string address = server.address() + "index.html";

  // The tray program from its cache; `extra` goes into its environment.
  const auto start_app = [&](const std::string& shot, const std::string& extra) {
    Desktop desktop;
    SessionBus bus(desktop);
    const fs::path home = desktop.home();
    mirel::testing::write_file(home / ".mirel_status_config.toml",
                               "github_token = \"bench\"\npoll_minutes = 120.0\n"
                               "stale_minutes = 240.0\nrepos = [" +
                                   repo_list(snapshot) + "]\n");
    mirel::testing::write_file(home / ".cache/mirel-status/snapshot.json", snapshot.dump());
    Environment environment{"MIREL_API_BASE=" + github.base_url(), bus.address()};
    if (!extra.empty()) environment.push_back(extra);
    return watch_start(desktop, {MIREL_STATUS_APP}, desktop.environment(environment),
                       desktop.log("app"), shot);
  };
  Contender app{"mirel_status_app (WebKitGTK)",
                [&](const std::string& shot) { return start_app(shot, ""); }};
  // Chromium runs as root here, so without its sandbox: the tray program likewise, for a
  // comparison of the engines alone. The goals are judged on the program as shipped.
  Contender app_unsandboxed{"mirel_status_app, sandbox off", [&](const std::string& shot) {
                              return start_app(shot, "WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1");
                            }};
  Contender chromium{
      "Chromium, --app", [&](const std::string& shot) {
        Desktop desktop;
        SessionBus bus(desktop);
        return watch_start(
            desktop,
            {"chromium", "--no-sandbox", "--test-type", "--no-first-run",
             "--no-default-browser-check", "--disable-sync", "--disable-background-networking",
             "--disable-component-update", "--disable-default-apps",
             // Nothing but this machine: every other host name fails.
             "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1",
             "--user-data-dir=" + (desktop.home() / "chromium").string(),
             "--window-size=" + std::to_string(kWidth) + "," + std::to_string(kHeight),
             "--app=" + address},
            desktop.environment({bus.address()}), desktop.log("chromium"), shot);
      }};

  const std::vector<Contender*> contenders{&app, &app_unsandboxed, &chromium};
  // One warm-up each (the files come into the page cache), then all in turn.
  for (Contender* c : contenders) (void)c->run_once("");
  for (int round = 0; round < runs; ++round) {
    for (Contender* c : contenders) {
      const bool last = round == runs - 1 && c != &app_unsandboxed;
      const std::string shot = last ? (fs::path(MIREL_SOURCE_DIR) / "test-artifacts" / "e2e" /
                                       (c == &app ? "bench-app.png" : "bench-chromium.png"))
                                          .string()
                                    : "";
      if (last) fs::create_directories(fs::path(shot).parent_path());
      StartRun run = c->run_once(shot);
      std::fprintf(stderr, "%s: window %.0f ms, painted %.0f ms, %.1f MiB%s\n", c->name.c_str(),
                   run.window_ms, run.painted_ms, run.memory.total_mib, run.ok ? "" : " (failed)");
      if (run.ok) c->runs.push_back(std::move(run));
    }
  }

  std::printf(
      "\n| %zu cached repositories, %d runs each | window on screen | data painted | "
      "Pss, all processes | resident, shared pages once | processes |\n"
      "|---|---:|---:|---:|---:|---:|\n",
      kRepositories, runs);
  std::map<std::string, double> medians;
  for (Contender* c : contenders) {
    std::vector<double> window, painted, memory, alone, processes;
    for (const StartRun& r : c->runs) {
      window.push_back(r.window_ms);
      painted.push_back(r.painted_ms);
      memory.push_back(r.memory.total_mib);
      alone.push_back(r.memory.alone_mib);
      processes.push_back(static_cast<double>(r.memory.processes));
    }
    medians[c->name + " painted"] = median(painted);
    medians[c->name + " memory"] = median(memory);
    medians[c->name + " alone"] = median(alone);
    std::printf("| %s | %s ms | %s ms | %s MiB | %s MiB | %.0f |\n", c->name.c_str(),
                spread(window, "{:.0f}").c_str(), spread(painted, "{:.0f}").c_str(),
                spread(memory, "{:.1f}").c_str(), spread(alone, "{:.1f}").c_str(),
                median(processes));
  }
  for (Contender* c : contenders) {
    if (c->runs.empty()) continue;
    std::printf("\n%s, Pss by process name (last run):", c->name.c_str());
    for (const auto& [name, mib] : c->runs.back().memory.by_name) {
      std::printf(" %s %.1f MiB;", name.c_str(), mib);
    }
    std::printf("\n");
  }
  const double memory_ratio =
      medians[app.name + " memory"] / std::max(1.0, medians[chromium.name + " memory"]);
  std::printf("\nmemory: %.2f of Chromium's (goal: at most 0.33) — %s; shared pages once: %.2f\n",
              memory_ratio, memory_ratio <= 1.0 / 3.0 ? "met" : "not met",
              medians[app.name + " alone"] / std::max(1.0, medians[chromium.name + " alone"]));
  const double app_paint = medians[app.name + " painted"];
  const double chromium_paint = medians[chromium.name + " painted"];
  std::printf("start-up: %.0f ms against Chromium's %.0f ms (goal: under 300 ms and faster) — %s\n",
              app_paint, chromium_paint,
              app_paint < 300.0 && app_paint < chromium_paint ? "met" : "not met");
  std::printf("start-up, both without their sandboxes: %.0f ms against Chromium's %.0f ms\n",
              medians[app_unsandboxed.name + " painted"], chromium_paint);
}

// ---------------------------------------------------------------------------
// Idle cost

struct IdleRun {
  std::string name;
  std::string owner;  // the repositories it watches belong to this owner alone
  bool hidden = false;
  enum class Panel { Bare, Trayer, Sni } panel = Panel::Bare;  // what shows the tray icon
  std::unique_ptr<Desktop> desktop;
  std::unique_ptr<SessionBus> bus;
  Process process;
  std::map<std::string, double> cpu_before;
  std::map<std::string, double> cpu_after;
};

std::map<std::string, double> cpu_by_name(pid_t root) {
  std::map<std::string, double> cpu;
  for (const ProcInfo& p : family(root)) cpu[p.name] += p.cpu_s;
  return cpu;
}

// CPU seconds of the program itself, of WebKit's page process, and of the rest.
std::tuple<double, double, double> by_kind(const std::map<std::string, double>& by_name) {
  double program = 0.0, page = 0.0, other = 0.0;
  for (const auto& [name, seconds] : by_name) {
    if (name == "mirel_status_ap")
      program += seconds;  // comm is cut at 15 characters
    else if (name == "WebKitWebProces")
      page += seconds;
    else
      other += seconds;
  }
  return {program, page, other};
}

double total(const std::map<std::string, double>& by_name) {
  double sum = 0.0;
  for (const auto& [name, value] : by_name) sum += value;
  return sum;
}

void idle(int minutes, bool tray) {
  mirel::testing::FakeGitHub github;
  std::vector<IdleRun> runs(2);
  if (tray) {
    runs[0].name = "hidden, X11 tray icon";
    runs[0].owner = "xembed";
    runs[0].panel = IdleRun::Panel::Trayer;
    runs[1].name = "hidden, StatusNotifierItem";
    runs[1].owner = "sni";
    runs[1].panel = IdleRun::Panel::Sni;
    for (IdleRun& run : runs) run.hidden = true;
  } else {
    runs[0].name = "window hidden";
    runs[0].owner = "hidden";
    runs[0].hidden = true;
    runs[1].name = "window shown";
    runs[1].owner = "shown";
  }
  for (IdleRun& run : runs) {
    std::string list;
    for (std::size_t i = 0; i < kRepositories; ++i) {
      mirel::testing::BigRepoShape shape;
      shape.releases = 20;
      shape.commits = 40;
      shape.pulls = 30;
      shape.issues = 30;
      shape.contributors = 20;
      shape.recent_secs = 30 * 24 * 3600;
      shape.seed = 7 + i;
      // Quiet: nothing happened in the last two hours.
      mirel::testing::FakeRepo repo = mirel::testing::make_big_repo(now_utc() - 2h, shape);
      repo.owner = run.owner;
      repo.name = fmt::format("quiet-{:02}", i + 1);
      list += (list.empty() ? "\"" : ", \"") + repo.owner + "/" + repo.name + "\"";
      github.add_repo(std::move(repo));
    }
    run.desktop =
        std::make_unique<Desktop>(DesktopOptions{.tray_host = run.panel == IdleRun::Panel::Trayer});
    run.bus = std::make_unique<SessionBus>(*run.desktop);
    if (run.panel == IdleRun::Panel::Sni) run.bus->start_sni_panel(*run.desktop);
    const fs::path home = run.desktop->home();
    mirel::testing::write_file(
        home / ".mirel_status_config.toml",
        "github_token = \"bench\"\npoll_minutes = 1.0\nrepos = [" + list +
            "]\n[window]\nstart_hidden = " + (run.hidden ? "true" : "false") + "\n");
    run.process = Process::start(
        {MIREL_STATUS_APP},
        run.desktop->environment({"MIREL_API_BASE=" + github.base_url(), run.bus->address()}),
        run.desktop->log("app"));
  }
  // Measured from the end of the first (cold) round on.
  for (IdleRun& run : runs) {
    const fs::path file = run.desktop->home() / ".cache/mirel-status/snapshot.json";
    const bool ready = eventually(
        [&] {
          const json snapshot = json::parse(mirel::testing::read_file(file), nullptr, false);
          if (!snapshot.is_object() || snapshot.value("refreshing", true)) return false;
          for (const json& entry : snapshot["repos"]) {
            if (entry["fetched_at"].is_null()) return false;
          }
          return snapshot["repos"].size() == kRepositories;
        },
        120s);
    if (!ready) {
      std::fprintf(stderr, "%s: the first round did not end; see %s\n", run.name.c_str(),
                   run.desktop->log("app").c_str());
      return;
    }
  }
  github.clear_requests();
  for (IdleRun& run : runs) run.cpu_before = cpu_by_name(run.process.pid());
  // A sample a second: the CPU time of each program's processes and how many requests
  // its repositories have had. A second with a request, and the two after it (the end of
  // a round is saved, published and drawn after its last request), is part of a round.
  const auto requests_of = [&](const std::string& owner) {
    std::size_t count = 0;
    for (const auto& request : github.requests()) {
      if ((request.variables.is_object() && request.variables.value("owner", "") == owner) ||
          request.target.starts_with("/repos/" + owner + "/")) {
        ++count;
      }
    }
    return count;
  };
  struct Sample {
    std::map<std::string, double> cpu;
    std::size_t requests = 0;
  };
  std::vector<std::vector<Sample>> samples(runs.size());
  const Clock::time_point begin = Clock::now();
  for (int second = 0; second <= minutes * 60; ++second) {
    std::this_thread::sleep_until(begin + std::chrono::seconds(second));
    for (std::size_t i = 0; i < runs.size(); ++i) {
      samples[i].push_back({cpu_by_name(runs[i].process.pid()), requests_of(runs[i].owner)});
    }
    if (second > 0 && second % 60 == 0) {
      std::fprintf(stderr, "idle: %d of %d minutes\n", second / 60, minutes);
    }
  }
  for (IdleRun& run : runs) run.cpu_after = cpu_by_name(run.process.pid());

  std::printf(
      "\n| %d minutes, %zu repositories, poll_minutes 1 | rounds | CPU, all processes | "
      "per round | between rounds, per minute (program + page) | program | WebKit page "
      "process | other WebKit processes |\n|---|---:|---:|---:|---:|---:|---:|---:|\n",
      minutes, kRepositories);
  for (std::size_t r = 0; r < runs.size(); ++r) {
    IdleRun& run = runs[r];
    std::size_t rounds = 0;
    for (const auto& request : github.requests()) {
      if (request.route == mirel::testing::Route::Releases && request.variables.is_object() &&
          request.variables.value("owner", "") == run.owner) {
        ++rounds;
      }
    }
    rounds /= kRepositories;
    std::map<std::string, double> used;
    for (const auto& [name, after] : run.cpu_after) {
      const auto before = run.cpu_before.find(name);
      used[name] = after - (before == run.cpu_before.end() ? 0.0 : before->second);
    }
    const auto [program, page, other] = by_kind(used);
    const std::vector<Sample>& list = samples[r];
    double quiet_program = 0.0, quiet_page = 0.0;
    std::size_t quiet_seconds = 0;
    for (std::size_t i = 1; i < list.size(); ++i) {
      bool busy = false;
      for (std::size_t back = 0; back < 3 && back < i; ++back) {
        busy = busy || list[i - back].requests != list[i - back - 1].requests;
      }
      if (busy) continue;
      const auto [program_now, page_now, other_now] = by_kind(list[i].cpu);
      const auto [program_before, page_before, other_before] = by_kind(list[i - 1].cpu);
      quiet_program += program_now - program_before;
      quiet_page += page_now - page_before;
      ++quiet_seconds;
    }
    const double per_minute =
        quiet_seconds == 0 ? 0.0 : 1000.0 * 60.0 / static_cast<double>(quiet_seconds);
    const double sum = total(used);
    std::printf(
        "| %s | %zu | %.2f s | %.0f ms | %.1f + %.1f ms (over %zu s) | %.2f s | %.2f s | %.2f s "
        "|\n",
        run.name.c_str(), rounds, sum,
        rounds == 0 ? 0.0 : sum * 1000.0 / static_cast<double>(rounds), quiet_program * per_minute,
        quiet_page * per_minute, quiet_seconds, program, page, other);
    run.process.stop();
  }
}

// ---------------------------------------------------------------------------
// A round over a long list, with the window shown

// The page's own process (WebKit's web process) among the program's; 0 when there is none.
pid_t page_process(pid_t root) {
  for (const ProcInfo& p : family(root)) {
    if (p.name.starts_with("WebKitWebProces")) return p.pid;
  }
  return 0;
}

struct RoundWatch {
  double wall_s = 0.0;
  std::size_t samples = 0;
  double slowest_command_ms = 0.0;  // the whole request, from the benchmark's side
  double slowest_in_page_ms = 0.0;  // from the page's call to its answer
  double median_command_ms = 0.0;
  std::size_t over_a_second = 0;  // commands whose whole request took longer than 1 s
  double page_pss_max_mib = 0.0;
  double program_pss_max_mib = 0.0;
  std::size_t snapshots_seen = 0;  // "mirel:snapshot" events the page took
  bool ended = false;
};

// Asks the page for a command every quarter of a second until its snapshot says the round
// has ended, timing each answer and taking the memory of the page's process.
RoundWatch watch_round(ControlClient& control, pid_t program, Clock::time_point started) {
  RoundWatch watch;
  std::vector<double> commands;
  bool seen_refreshing = false;
  while (ms_since(started) < 20 * 60 * 1000.0) {
    const Clock::time_point asked = Clock::now();
    const json answer = control.eval(
        "const t = performance.now(); await mirelNative.invoke('get_meta');"
        "const took = performance.now() - t;"
        "const snap = (await import('./app.js')).state.snap;"
        "return { took, refreshing: snap ? snap.refreshing : null, seen: window.__snapshots ?? 0 "
        "};");
    const double whole = ms_since(asked);
    const json value = answer.value("value", json());
    if (!value.is_object()) {
      std::fprintf(stderr, "the page did not answer: %s\n", answer.dump().c_str());
      return watch;
    }
    commands.push_back(whole);
    if (whole > 1000.0) ++watch.over_a_second;
    watch.slowest_command_ms = std::max(watch.slowest_command_ms, whole);
    watch.slowest_in_page_ms = std::max(watch.slowest_in_page_ms, value.value("took", 0.0));
    watch.snapshots_seen = value.value("seen", std::size_t{0});
    if (const pid_t page = page_process(program)) {
      watch.page_pss_max_mib = std::max(watch.page_pss_max_mib, pss_mib(page));
    }
    watch.program_pss_max_mib = std::max(watch.program_pss_max_mib, pss_mib(program));
    ++watch.samples;
    const bool refreshing = value.value("refreshing", false) == true;
    seen_refreshing = seen_refreshing || refreshing;
    if (seen_refreshing && !refreshing) {
      watch.ended = true;
      break;
    }
    std::this_thread::sleep_until(asked + 250ms);
  }
  watch.wall_s = ms_since(started) / 1000.0;
  watch.median_command_ms = median(commands);
  return watch;
}

void long_round(std::size_t count) {
  mirel::testing::FakeGitHub github;
  std::string list;
  for (std::size_t i = 0; i < count; ++i) {
    mirel::testing::BigRepoShape shape = mirel::testing::QUIET_REPO_SHAPE;
    shape.seed = 11 + i;
    mirel::testing::FakeRepo repo = mirel::testing::make_big_repo(now_utc() - 2h, shape);
    repo.owner = "octo";
    repo.name = fmt::format("quiet-{:05}", i + 1);
    list += (list.empty() ? "\"" : ", \"") + repo.owner + "/" + repo.name + "\"";
    github.add_repo(std::move(repo));
  }
  Desktop desktop;
  SessionBus bus(desktop);
  // Rounds only when asked: the first at start (nothing cached), the measured one later.
  mirel::testing::write_file(
      desktop.home() / ".mirel_status_config.toml",
      "github_token = \"bench\"\npoll_minutes = 1440.0\nrepos = [" + list + "]\n");
  const std::string socket = (desktop.runtime_dir() / "app-control.sock").string();
  const Clock::time_point cold_start = Clock::now();
  Process process =
      Process::start({MIREL_STATUS_APP},
                     desktop.environment({"MIREL_API_BASE=" + github.base_url(), bus.address(),
                                          "MIREL_SHELL_CONTROL=" + socket}),
                     desktop.log("app"));
  auto control = ControlClient::connect(socket);
  if (!control) {
    std::fprintf(stderr, "no control socket; see %s\n", desktop.log("app").c_str());
    return;
  }
  const bool page_ready = eventually(
      [&] {
        const json answer = control->eval(
            "if (document.readyState !== 'complete' || location.protocol !== 'mirel:') return "
            "false; return (await import('./app.js')).state.snap !== null;");
        return answer.value("value", json(false)) == true;
      },
      60s);
  if (!page_ready) {
    std::fprintf(stderr, "the page did not start; see %s\n", desktop.log("app").c_str());
    return;
  }
  (void)control->eval(
      "window.__snapshots = 0; mirelNative.listen('mirel:snapshot', () => { "
      "window.__snapshots += 1; });");
  std::fprintf(stderr, "cold round of %zu repositories...\n", count);
  const RoundWatch cold = watch_round(*control, process.pid(), cold_start);
  if (!cold.ended) {
    std::fprintf(stderr, "the first round did not end; see %s\n", desktop.log("app").c_str());
    return;
  }
  // A refresh asked within 15 seconds of a round's end is let go; the page settles
  // meanwhile.
  std::this_thread::sleep_for(20s);
  const json rows = control->eval("return document.querySelectorAll('#tbody tr').length;");
  const pid_t page = page_process(process.pid());
  const double page_before = pss_mib(page);
  const double program_before = pss_mib(process.pid());
  (void)control->eval("window.__snapshots = 0;");
  std::fprintf(stderr, "warm round...\n");
  const Clock::time_point warm_start = Clock::now();
  (void)control->eval("await mirelNative.invoke('refresh_now');");
  const RoundWatch warm = watch_round(*control, process.pid(), warm_start);
  const std::size_t file_bytes =
      fs::file_size(desktop.home() / ".cache" / "mirel-status" / "snapshot.json");
  process.stop();

  std::printf(
      "\n| round of %zu quiet repositories, window shown | cold (first) | warm (measured) "
      "|\n|---|---:|---:|\n",
      count);
  std::printf("| wall time | %.1f s | %.1f s |\n", cold.wall_s, warm.wall_s);
  std::printf("| page commands asked | %zu | %zu |\n", cold.samples, warm.samples);
  std::printf("| slowest command, whole request | %.0f ms | %.0f ms |\n", cold.slowest_command_ms,
              warm.slowest_command_ms);
  std::printf("| slowest command, in the page | %.0f ms | %.0f ms |\n", cold.slowest_in_page_ms,
              warm.slowest_in_page_ms);
  std::printf("| median command, whole request | %.0f ms | %.0f ms |\n", cold.median_command_ms,
              warm.median_command_ms);
  std::printf("| commands answered after more than 1 s | %zu | %zu |\n", cold.over_a_second,
              warm.over_a_second);
  std::printf("| \"mirel:snapshot\" events the page took | %zu | %zu |\n", cold.snapshots_seen,
              warm.snapshots_seen);
  std::printf("| page process Pss, largest | %.1f MiB | %.1f MiB |\n", cold.page_pss_max_mib,
              warm.page_pss_max_mib);
  std::printf("| program Pss, largest | %.1f MiB | %.1f MiB |\n", cold.program_pss_max_mib,
              warm.program_pss_max_mib);
  std::printf(
      "\nBefore the warm round: %s table rows drawn, page process %.1f MiB, program %.1f MiB; "
      "snapshot.json %.1f MB.\n",
      rows.value("value", json(0)).dump().c_str(), page_before, program_before,
      static_cast<double>(file_bytes) / 1e6);
  std::printf(
      "Page process at most %.2fx its size before the round (goal: 2x); slowest command "
      "%.0f ms (goal: 1000 ms).\n",
      page_before > 0.0 ? warm.page_pss_max_mib / page_before : 0.0, warm.slowest_command_ms);
}

// ---------------------------------------------------------------------------
// A long cached snapshot at start

// The 15 cached repositories repeated under new names up to `repositories`.
json long_cached_snapshot(const json& base, std::size_t repositories) {
  json snapshot = base;
  const json originals = base["repos"];
  json& repos = snapshot["repos"];
  repos = json::array();
  for (std::size_t i = 0; i < repositories; ++i) {
    json entry = originals[i % originals.size()];
    entry["repo"] = fmt::format("bench-{}/repo-{}", i / 100, i);
    repos.push_back(std::move(entry));
  }
  return snapshot;
}

// `{"repos":[0,0,…]}` of `size` bytes: as many entries as a byte can count, every one of
// the wrong kind.
std::string wrong_entries(std::uint64_t size) {
  std::string text = R"({"repos":[0)";
  while (text.size() + 2 <= size - 2) text += ",0";
  text.append(size - 2 - text.size(), ' ');
  return text + "]}";
}

// The tray program started from a cached snapshot of 15 repositories and from one of
// `repositories` (none: the file of wrong entries one byte under the bound, with the same
// 15 configured), in turn, each on a desktop of its own: its own process's resident
// memory once the data is painted and its peak up to then. What the long file adds is
// given in multiples of the file's size. Each program of `programs` (builds of the tray
// program to compare, this build's first) takes its turn in every round.
void cached_start(std::optional<std::size_t> repositories, int runs,
                  const std::vector<std::string>& programs) {
  // Asked only after a start without cached data: what is cached is fresh for two hours.
  mirel::testing::FakeGitHub github;
  const json short_list = cached_snapshot();
  const json long_list =
      repositories ? long_cached_snapshot(short_list, *repositories) : short_list;
  const std::string long_label =
      repositories ? std::to_string(*repositories) : "`[0,0,…]`, 15 configured";
  const std::string long_file =
      repositories ? long_list.dump() : wrong_entries(SNAPSHOT_FILE_LIMIT - 1);
  struct Case {
    std::string program;
    const json* snapshot;
    std::string label;
    std::string file;
    std::vector<StartRun> runs{};
  };
  std::vector<Case> cases;
  for (const std::string& program : programs) {
    cases.push_back({program, &short_list, "15", short_list.dump()});
    cases.push_back({program, &long_list, long_label, long_file});
  }
  const auto start = [&](const Case& c) {
    Desktop desktop;
    SessionBus bus(desktop);
    const fs::path home = desktop.home();
    mirel::testing::write_file(home / ".mirel_status_config.toml",
                               "github_token = \"bench\"\npoll_minutes = 120.0\n"
                               "stale_minutes = 240.0\nrepos = [" +
                                   repo_list(*c.snapshot) + "]\n");
    mirel::testing::write_file(home / ".cache/mirel-status/snapshot.json", c.file);
    Environment environment{"MIREL_API_BASE=" + github.base_url(), bus.address()};
    return watch_start(desktop, {c.program}, desktop.environment(environment), desktop.log("app"),
                       "");
  };
  // Warm-up: the programs' files come into the page cache.
  for (const Case& c : cases) {
    if (c.snapshot == &short_list) (void)start(c);
  }
  for (int round = 0; round < runs; ++round) {
    for (Case& c : cases) {
      StartRun run = start(c);
      std::fprintf(stderr,
                   "%s, %s repositories: painted %.0f ms, resident %.1f MiB, peak %.1f MiB%s\n",
                   c.program.c_str(), c.label.c_str(), run.painted_ms, run.own.resident_mib,
                   run.own.peak_mib, run.ok ? "" : " (failed)");
      if (run.ok) c.runs.push_back(std::move(run));
    }
  }
  const auto medians = [](const Case& c) {
    std::vector<double> resident, peak, painted;
    for (const StartRun& r : c.runs) {
      resident.push_back(r.own.resident_mib);
      peak.push_back(r.own.peak_mib);
      painted.push_back(r.painted_ms);
    }
    return std::tuple{median(resident), median(peak), median(painted)};
  };
  std::printf(
      "\n| program | cached repositories (%d runs each) | snapshot.json | data painted | "
      "resident | peak |\n|---|---|---:|---:|---:|---:|\n",
      runs);
  for (const Case& c : cases) {
    const auto [resident, peak, painted] = medians(c);
    std::printf("| %s | %s | %.2f MB | %s | %s | %s |\n", c.program.c_str(), c.label.c_str(),
                static_cast<double>(c.file.size()) / 1e6,
                c.runs.empty() ? "no start" : fmt::format("{:.0f} ms", painted).c_str(),
                c.runs.empty() ? "—" : fmt::format("{:.1f} MiB", resident).c_str(),
                c.runs.empty() ? "—" : fmt::format("{:.1f} MiB", peak).c_str());
  }
  std::printf("\n");
  for (std::size_t i = 0; i + 1 < cases.size(); i += 2) {
    const auto [short_resident, short_peak, short_painted] = medians(cases[i]);
    const auto [long_resident, long_peak, long_painted] = medians(cases[i + 1]);
    const double file_mib = static_cast<double>(cases[i + 1].file.size()) / (1024.0 * 1024.0);
    if (cases[i + 1].runs.empty()) {
      std::printf("%s: no start from %s repositories.\n", cases[i].program.c_str(),
                  cases[i + 1].label.c_str());
      continue;
    }
    std::printf(
        "%s: %s repositories add %.2f× the file's size to the resident memory after start "
        "(goal: at most 3) and %.2f× to the peak (goal: at most 5).\n",
        cases[i].program.c_str(), cases[i + 1].label.c_str(),
        (long_resident - short_resident) / file_mib, (long_peak - short_peak) / file_mib);
  }
}

}  // namespace
}  // namespace mirel::bench

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(0, std::atoi(argv[1])) : 5;
  const int minutes = argc > 2 ? std::max(0, std::atoi(argv[2])) : 10;
  const std::string third = argc > 3 ? argv[3] : "";
  const bool tray = third == "tray";
  if (third == "cached") {
    // mirel_app_desktop_bench [runs] 0 cached [repositories | wrong] [program ...]: a long
    // cached snapshot at start, this build's program beside other builds of it.
    const std::string fourth = argc > 4 ? argv[4] : "5000";
    std::optional<std::size_t> cached;
    if (fourth != "wrong")
      cached = static_cast<std::size_t>(std::max(1L, std::atol(fourth.c_str())));
    std::vector<std::string> programs{MIREL_STATUS_APP};
    for (int i = 5; i < argc; ++i) programs.emplace_back(argv[i]);
    XSetErrorHandler(mirel::bench::ignore_x_errors);
    mirel::bench::cached_start(cached, std::max(1, runs), programs);
    return 0;
  }
  const long repositories = tray ? 0 : std::max(0L, std::atol(third.c_str()));
  XSetErrorHandler(mirel::bench::ignore_x_errors);
  if (runs > 0) mirel::bench::start_and_memory(runs);
  if (minutes > 0) mirel::bench::idle(minutes, tray);
  if (repositories > 0) mirel::bench::long_round(static_cast<std::size_t>(repositories));
  return 0;
}
