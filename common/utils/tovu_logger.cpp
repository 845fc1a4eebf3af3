#include "tovu_logger.h"

#include <spdlog/logger.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "tovu_log_sinks.h"
#include "tovu_macro.h"
#include "tovu_never_destroyed.h"
#include "tovu_platform.h"

#if defined(_WIN32)
#include <process.h>
#define TOVU_GETPID _getpid
#else
#include <unistd.h>
#define TOVU_GETPID getpid
#endif

namespace velmo {
namespace tovu {

namespace {

// Guards g_logger_config and serialises rebuilds. Lines are logged while it
// is held (the rebuild's own lines), which is fine: logging never takes it.
// Constant-initialised and trivially destroyed, so it is usable during any
// other static initialiser or destructor.
std::mutex g_config_mutex;
std::mutex& configMutex() { return g_config_mutex; }

// Never destroyed, nor is the logger's pointer: handlers may still log, and
// set the log up, while the process exits. An unload gives back what they hold.
NeverDestroyed<LoggerConfig> g_logger_config_storage;
LoggerConfig& g_logger_config = g_logger_config_storage.get();

// The current logger. Read on every enabled line, replaced on a rebuild.
NeverDestroyed<std::shared_ptr<spdlog::logger>> g_logger_storage;
std::shared_ptr<spdlog::logger>& g_logger = g_logger_storage.get();
// The lowest level that is written; 6 writes nothing. Constant-initialised,
// so code that logs before the load-time set-up (or after unload) is safe.
std::atomic<int> g_enabled_level{6};

// Flushes the current logger every kLogFlushSeconds on a thread of its own.
class PeriodicFlusher {
 public:
  PeriodicFlusher() : thread_([this] { run(); }) {}

  // Joins the thread, except while a Windows process ends: the system has
  // already stopped it then, and waiting for it could hang.
  void stop() {
    if (processIsEnding()) return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    cv_.notify_one();
    if (thread_.joinable()) thread_.join();
  }

 private:
  void run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop_) {
      if (cv_.wait_for(lock, std::chrono::seconds(kLogFlushSeconds), [this] { return stop_; })) break;
      lock.unlock();
      if (auto logger = logging::current()) logger->flush();
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  bool stop_ = false;
  std::thread thread_;  // last: started once the members above exist
};

PeriodicFlusher* g_flusher = nullptr;

int effectiveLevel(const LoggerConfig& config) { return config.debug_mode ? 1 : config.log_level; }

// Builds and installs a logger from `config`; configMutex() is held.
void rebuildLocked(const LoggerConfig& config) {
  std::vector<spdlog::sink_ptr> sinks;
  if (config.log_level != 6) {
    std::unique_ptr<RotatingFile> file;
    if (!config.log_path.empty()) {
      file.reset(new RotatingFile(config.log_path, static_cast<size_t>(config.max_file_size),
                                  static_cast<size_t>(kLogFileCount)));
      if (!file->isOpen()) file.reset();
    }
    sinks.push_back(std::make_shared<LineSink>(std::move(file)));
  }
  // The logger is the library's own and is not entered in the logging
  // library's registry, so a rebuild can never clash with a logger of the
  // same name (ours or the host's).
  auto logger = std::make_shared<spdlog::logger>(std::to_string(TOVU_GETPID()), sinks.begin(), sinks.end());
  // The sink flushes every line as it writes it, under the lock it already
  // holds; the logger's own flush after each line would only take it again.
  logger->flush_on(spdlog::level::off);
  const int level = effectiveLevel(config);
  logger->set_level(static_cast<spdlog::level::level_enum>(level));

  std::atomic_store(&g_logger, std::move(logger));
  g_enabled_level.store(sinks.empty() ? 6 : level, std::memory_order_release);

  TOVU_LOG_INFO("reset logger to {}", config.log_path);
  TOVU_LOG_INFO("tovu version: {} commit: {} build: {}", TOVU_VERSION, TOVU_COMMIT, TOVU_BUILD_NUMBER);
}

std::string logFilePathFor(const std::string& folder) {
  std::string dir;
  if (folder.empty()) {
    // A folder by construction, whatever dots the program's name holds.
    dir = getDefaultLogDir();
  } else if (isDirectoryUtf8(folder)) {
    // An existing folder is a folder, whatever dots its name holds; the
    // file-name rule only decides for paths that do not exist.
    dir = folder;
  } else {
    dir = getFileDirectory(folder);
    // Made as the default folder is. When that fails, the file sink says so
    // on stderr and the log goes to standard output only.
    if (!dir.empty()) createDirectories(utf8ToWide(dir));
  }
  // Without any folder there is nowhere to put the file: the log then goes to
  // standard output only.
  if (dir.empty()) return "";
  const char last = dir.back();
  if (last != '/' && last != '\\') dir.push_back(pathSeparator());
  return dir + kLogFileName;
}

// Runs the load-time set-up when the library is loaded and the shut-down
// when it is unloaded.
struct LoggerLifetime {
  LoggerLifetime() { setUpLogger(); }
  ~LoggerLifetime() { shutDownLogger(); }
} g_logger_lifetime;

}  // namespace

namespace logging {

bool isEnabled(int level) noexcept { return level < 6 && level >= g_enabled_level.load(std::memory_order_relaxed); }

std::shared_ptr<spdlog::logger> current() noexcept { return std::atomic_load(&g_logger); }

}  // namespace logging

LoggerConfig getLoggerConfig() {
  std::lock_guard<std::mutex> lock(configMutex());
  return g_logger_config;
}

void setLogLevel(int level) {
  if (level != 1 && level != 3 && level != 4 && level != 5 && level != 6) level = 2;
  std::lock_guard<std::mutex> lock(configMutex());
  if (level == g_logger_config.log_level) return;
  g_logger_config.log_level = level;
  rebuildLocked(g_logger_config);
}

void setLogMaxFileSize(int bytes) {
  if (bytes <= 0) return;
  std::lock_guard<std::mutex> lock(configMutex());
  if (bytes == g_logger_config.max_file_size) return;
  g_logger_config.max_file_size = bytes;
  rebuildLocked(g_logger_config);
}

void setLogDebugMode(bool on) {
  {
    std::lock_guard<std::mutex> lock(configMutex());
    if (on == g_logger_config.debug_mode) return;
    g_logger_config.debug_mode = on;
    rebuildLocked(g_logger_config);
  }
  if (on) {
    TOVU_LOG_DEBUG("set logger debug mode enabled");
  } else {
    TOVU_LOG_INFO("set logger debug mode disabled");
  }
}

void setLogPath(const std::string& folder) {
  const std::string path = logFilePathFor(folder);
  std::lock_guard<std::mutex> lock(configMutex());
  g_logger_config.log_path = path;
  rebuildLocked(g_logger_config);
}

int getEffectiveLogLevel() {
  std::lock_guard<std::mutex> lock(configMutex());
  return effectiveLevel(g_logger_config);
}

void resetLogger() {
  std::lock_guard<std::mutex> lock(configMutex());
  rebuildLocked(g_logger_config);
}

void setUpLogger() {
  setLogPath("");
  if (!g_flusher) {
    // On Windows the library stays loaded until the process ends. A
    // FreeLibrary that unloads it runs the static destructors under the
    // loader lock, and the flush thread cannot end there: a thread's exit
    // passes through the loader, so joining it would hang, and leaving it
    // running would let it run code that is no longer mapped. There is no
    // earlier point at which the library learns that it is about to go.
    // Elsewhere this does nothing and unloading stops the thread.
    pinLibrary();
    g_flusher = new PeriodicFlusher();
  }
}

void shutDownLogger() {
  g_enabled_level.store(6, std::memory_order_release);
  if (g_flusher) {
    g_flusher->stop();
    // Left allocated while the process ends: its thread was stopped by the
    // system and its objects may be in any state.
    if (!processIsEnding()) delete g_flusher;
    g_flusher = nullptr;
  }
  if (processIsEnding()) return;
  std::shared_ptr<spdlog::logger> logger = std::atomic_exchange(&g_logger, std::shared_ptr<spdlog::logger>());
  if (logger) logger->flush();
  // The path's text is the configuration's only heap block.
  std::lock_guard<std::mutex> lock(configMutex());
  std::string().swap(g_logger_config.log_path);
}

}  // namespace tovu
}  // namespace velmo
