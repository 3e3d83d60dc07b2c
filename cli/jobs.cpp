// A run of many command lines: the job list parsed line by line, the order
// its files impose, worker threads, the output in order, the progress line,
// the summary and interrupts.
#include "jobs.h"

#include "interrupts.h"
#include "job_list.h"
#include "messages.h"
#include "zembrix.h"

#include "volkra_cxx.h"

#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <queue>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;

// ---- What a line prints ---------------------------------------------------------

// A line's standard output and standard error, in the order it wrote them.
struct captured_output {
  struct chunk {
    bool is_err;
    std::string text;
  };
  std::vector<chunk> chunks;

  void add(bool is_err, const char *data, size_t n) {
    if (!chunks.empty() && chunks.back().is_err == is_err) chunks.back().text.append(data, n);
    else chunks.push_back({is_err, std::string(data, n)});
  }
};

// A thread's two streams into the output of the line it runs. They are
// unbuffered, so that each write lands at once and the order between the
// two is kept.
class capture_streams {
 public:
  capture_streams() {
    out_ = open(out_sink_);
    err_ = open(err_sink_);
  }
  ~capture_streams() {
    if (out_ != nullptr) std::fclose(out_);
    if (err_ != nullptr) std::fclose(err_);
  }
  capture_streams(const capture_streams &) = delete;
  capture_streams &operator=(const capture_streams &) = delete;

  bool ok() const { return out_ != nullptr && err_ != nullptr; }
  std::FILE *out() const { return out_; }
  std::FILE *err() const { return err_; }
  void capture_into(captured_output *into) { into_ = into; }

 private:
  struct sink {
    capture_streams *owner;
    bool is_err;
  };

  std::FILE *open(sink &s) {
    cookie_io_functions_t io{};
    io.write = write;
    std::FILE *f = fopencookie(&s, "w", io);
    if (f != nullptr) std::setvbuf(f, nullptr, _IONBF, 0);
    return f;
  }

  // A write that cannot be kept fails as a write does, with the stream's
  // error flag; no exception goes back into the C library.
  static ssize_t write(void *cookie, const char *data, size_t n) {
    const sink &s = *static_cast<sink *>(cookie);
    try {
      if (s.owner->into_ != nullptr) s.owner->into_->add(s.is_err, data, n);
    } catch (const std::bad_alloc &) {
      errno = ENOMEM;
      return -1;
    }
    return ssize_t(n);
  }

  sink out_sink_{this, false};
  sink err_sink_{this, true};
  std::FILE *out_ = nullptr;
  std::FILE *err_ = nullptr;
  captured_output *into_ = nullptr;
};

// Writes `text` with `prefix` before each of its lines, ending in a newline.
void print_prefixed(std::FILE *to, const std::string &prefix, std::string_view text) {
  std::string all;
  all.reserve(text.size() + prefix.size() * 2);
  while (!text.empty()) {
    const size_t end = text.find('\n');
    all += prefix;
    all += text.substr(0, end);
    all += '\n';
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
  std::fwrite(all.data(), 1, all.size(), to);
}

// printf into a string.
[[gnu::format(printf, 1, 2)]] std::string formatted(const char *format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  const int n = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string text(n > 0 ? size_t(n) : 0, '\0');
  if (n > 0) std::vsnprintf(text.data(), text.size() + 1, format, again);
  va_end(again);
  return text;
}

// ---- The lines ---------------------------------------------------------------------

struct dependent {
  size_t line;     // the job that waits
  file_read file;  // the file it reads from the one it waits for
};

struct job {
  int number = 0;  // in the job list
  std::vector<std::string> words;
  std::vector<char *> argv;  // the program's name, then the words
  std::optional<command_line> command;
  file_uses files;
  captured_output output;

  bool needs_run = false;  // false when the parse ended it
  int status = 0;
  bool finished = false;
  bool ran = true;  // false: interrupted before it wrote, or never started
  bool queued = false;
  int waiting_for = 0;  // unfinished lines it reads from
  std::vector<dependent> dependents;
  // The first line it reads from that failed, and the file.
  std::optional<dependent> failed_source;
  size_t settle_next = 0;  // the next line to settle after it (job_run)
};

// ---- Which names are the same file -----------------------------------------------

// The folder that a name is in ("." for a bare name).
std::string folder_part(const std::string &path) {
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  return folder.empty() ? std::string(".") : folder.string();
}

// Keys that are equal for two names of one file: an existing regular file
// by its device and inode (two names of it, through a link or not, are one
// file), a file yet to be made by the real path of its folder and its own
// name. Anything else that exists (a device, a FIFO, a folder) has no key:
// such names are never the same file, as for a run's own outputs.
class file_keys {
 public:
  std::optional<std::string> of_file(const char *name) {
    struct stat st {};
    if (::stat(name, &st) == 0) {
      if (!S_ISREG(st.st_mode)) return std::nullopt;
      return "i" + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
    }
    const std::string path(name);
    std::string key = real_folder(folder_part(path));
    key.insert(key.begin(), 'p');
    return key.append("/").append(std::filesystem::path(path).filename().string());
  }

  // A folder, and the folder that a file is in.
  std::string of_folder(const char *name) {
    std::string folder(name);
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    std::string key = real_folder(folder);
    key.insert(key.begin(), 'd');
    return key;
  }
  std::string of_files_folder(const char *name) { return of_folder(folder_part(name).c_str()); }

 private:
  std::string real_folder(const std::string &folder) {
    const auto known = real_.find(folder);
    if (known != real_.end()) return known->second;
    std::string real;
    if (char *resolved = ::realpath(folder.c_str(), nullptr)) {
      real = resolved;
      std::free(resolved);
    } else {
      std::error_code ignored;
      real = std::filesystem::absolute(folder, ignored).lexically_normal().string();
    }
    real_.emplace(folder, real);
    return real;
  }

  std::unordered_map<std::string, std::string> real_;
};

// ---- The order of the lines ----------------------------------------------------------

// A refusal of the whole job list: the line it is about and its message.
struct refusal {
  int line;
  std::string message;
};

std::string quoted(const char *name) { return std::string("'") + name + "'"; }

// Links each line to the earlier lines that write what it reads, and
// refuses two lines that write one file and a line that writes what an
// earlier line reads.
std::vector<refusal> order_lines(std::vector<job> &jobs) {
  file_keys keys;
  std::unordered_map<std::string, size_t> writer;    // key: the line that writes it
  std::unordered_map<std::string, size_t> reader;    // key: the first line that reads it
  std::unordered_map<std::string, size_t> folders;   // folder key: the line that writes in it
  std::vector<refusal> refused;
  bool any_folder = false;
  for (const job &j : jobs) any_folder = any_folder || !j.files.folders.empty();

  const auto wait_for = [&](size_t reader_line, size_t writer_line, const file_read &file) {
    if (writer_line == reader_line) return;
    jobs[writer_line].dependents.push_back({reader_line, file});
    ++jobs[reader_line].waiting_for;
  };
  for (size_t i = 0; i < jobs.size(); ++i) {
    job &j = jobs[i];
    // A line that the parse ended reads nothing; what it would have
    // written still counts, so that the lines that read it do not read an
    // old file in its place.
    if (j.needs_run) {
      for (const file_read &file : j.files.reads) {
        if (const std::optional<std::string> key = keys.of_file(file.name)) {
          if (const auto w = writer.find(*key); w != writer.end()) wait_for(i, w->second, file);
          reader.try_emplace(*key, i);
        }
        if (any_folder) {
          if (const auto f = folders.find(keys.of_files_folder(file.name)); f != folders.end())
            wait_for(i, f->second, file);
        }
      }
    }
    for (const char *name : j.files.writes) {
      const std::optional<std::string> key = keys.of_file(name);
      if (!key) continue;
      if (const auto w = writer.find(*key); w != writer.end()) {
        if (w->second != i)
          refused.push_back({j.number, "Error: lines " + std::to_string(jobs[w->second].number) +
                                           " and " + std::to_string(j.number) + " both write " +
                                           quoted(name) + "\n"});
        continue;
      }
      if (const auto r = reader.find(*key); r != reader.end() && r->second != i) {
        refused.push_back({j.number, "Error: line " + std::to_string(j.number) + " writes " +
                                         quoted(name) + ", which line " +
                                         std::to_string(jobs[r->second].number) +
                                         " before it reads\n"});
        continue;
      }
      writer.emplace(*key, i);
    }
    for (const char *name : j.files.folders) {
      const std::string key = keys.of_folder(name);
      if (const auto f = folders.find(key); f != folders.end() && f->second != i) {
        refused.push_back({j.number, "Error: lines " + std::to_string(jobs[f->second].number) +
                                         " and " + std::to_string(j.number) + " both write " +
                                         quoted(name) + "\n"});
        continue;
      }
      folders.emplace(key, i);
    }
  }
  return refused;
}

// ---- Running them ------------------------------------------------------------------------

// The lines as they wait, run and finish, shared by the workers and the
// thread that prints.
class job_run {
 public:
  explicit job_run(std::vector<job> &jobs) : jobs_(jobs) {}

  // The lines that the parse ended finish now (and those that read their
  // files with them); the others that wait for nothing are ready.
  void start() {
    std::lock_guard lock(mutex_);
    for (const job &j : jobs_) runnable_ += j.needs_run;
    // Making a line ready allocates nothing from here on.
    std::vector<size_t> room;
    room.reserve(runnable_);
    ready_ = decltype(ready_)(std::greater<>(), std::move(room));
    for (size_t i = 0; i < jobs_.size(); ++i)
      if (!jobs_[i].needs_run && !jobs_[i].finished) finish_locked(i, jobs_[i].status);
    for (size_t i = 0; i < jobs_.size(); ++i)
      if (jobs_[i].needs_run && !jobs_[i].finished && jobs_[i].waiting_for == 0) make_ready(i);
  }

  // The next line to run, lowest first; none once all are taken or the run
  // stops.
  std::optional<size_t> take() {
    std::unique_lock lock(mutex_);
    work_ready_.wait(lock, [&] { return stopping_ || !ready_.empty() || all_taken_locked(); });
    if (stopping_ || ready_.empty()) return std::nullopt;
    const size_t i = ready_.top();
    ready_.pop();
    ++running_;
    return i;
  }

  // A line has run: its status, or stopped when it met the interrupt.
  void done(size_t i, int status, bool stopped) {
    std::lock_guard lock(mutex_);
    --running_;
    if (stopped) {
      job &j = jobs_[i];
      j.finished = true;
      j.ran = false;
      j.output = {};
      ++not_run_;
    } else {
      finish_locked(i, status);
    }
    // Idle workers end once every line is taken.
    if (all_taken_locked() && ready_.empty()) work_ready_.notify_all();
    // The printer is woken when it has something to print or the run is
    // over; lines that print nothing it passes at its next look.
    if (stopping_ || done_ + not_run_ == jobs_.size() ||
        (printer_waits_for_ < jobs_.size() && jobs_[printer_waits_for_].finished &&
         !jobs_[printer_waits_for_].output.chunks.empty()))
      finished_.notify_one();
  }

  // No line starts from now on.
  void stop() {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    work_ready_.notify_all();
  }

  // For the printer: waits a while for line `next` to finish, or for the
  // run to be asked to stop; moves the outputs of the lines that can be
  // printed now, in order, into `out`, and gives the next line to print.
  size_t collect(size_t next, std::chrono::milliseconds wait, std::vector<job *> &out) {
    std::unique_lock lock(mutex_);
    printer_waits_for_ = next;
    finished_.wait_for(lock, wait, [&] {
      return jobs_[next].finished || (stop_signal() != 0 && !stopping_) ||
             (stopping_ && running_ == 0);
    });
    if (stop_signal() != 0 && !stopping_) {
      stopping_ = true;
      work_ready_.notify_all();
    }
    // Stopped, and nothing runs: the lines that have not finished never
    // will.
    if (stopping_ && running_ == 0) {
      for (size_t k = next; k < jobs_.size(); ++k) {
        if (jobs_[k].finished) continue;
        jobs_[k].finished = true;
        jobs_[k].ran = false;
        ++not_run_;
      }
    }
    for (; next < jobs_.size() && jobs_[next].finished; ++next) out.push_back(&jobs_[next]);
    // The lines before `next` are the printer's from here on, outside the
    // lock.
    printer_waits_for_ = next;
    return next;
  }

  struct counts {
    size_t done, failed, not_run;
  };
  counts figures() const {
    std::lock_guard lock(mutex_);
    return {done_, failed_, not_run_};
  }

 private:
  bool all_taken_locked() const { return taken_ == runnable_; }

  void make_ready(size_t i) {
    if (jobs_[i].queued) return;
    jobs_[i].queued = true;
    ++taken_;
    ready_.push(i);
    work_ready_.notify_one();
  }

  // Finishes line i and every line that this settles: those that waited
  // for it alone start, those that read a file of a failed line fail. It
  // allocates nothing but the messages of those, which it may drop.
  void finish_locked(size_t first, int first_status) {
    constexpr size_t none = SIZE_MAX;
    jobs_[first].status = first_status;
    jobs_[first].settle_next = none;
    for (size_t i = first; i != none;) {
      job &j = jobs_[i];
      const size_t next = j.settle_next;
      j.finished = true;
      ++done_;
      if (j.status != 0) ++failed_;
      size_t stack = next;
      for (const dependent &d : j.dependents) {
        job &r = jobs_[d.line];
        if (j.status != 0 && !r.failed_source) r.failed_source = dependent{i, d.file};
        if (--r.waiting_for != 0) continue;
        if (!r.failed_source) {
          make_ready(d.line);
          continue;
        }
        ++taken_;  // it is settled here, not taken by a worker
        r.queued = true;
        r.command.reset();
        r.status = failure;
        say_source_failed(r);
        r.settle_next = stack;
        stack = d.line;
      }
      i = stack;
    }
  }

  // A line that reads what a failed line writes fails as its input would be
  // missing, and says why.
  void say_source_failed(job &r) {
    const file_read &file = r.failed_source->file;
    const int writer = jobs_[r.failed_source->line].number;
    try {
      const std::string message = formatted(file.unreadable, file.name, std::strerror(ENOENT)) +
                                  formatted("note: line %d, which writes '%s', failed, so this "
                                            "line did not run\n",
                                            writer, file.name);
      r.output.add(true, message.data(), message.size());
    } catch (const std::bad_alloc &) {
      // The line fails all the same, without its message.
    }
  }

  std::vector<job> &jobs_;
  mutable std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable finished_;
  std::priority_queue<size_t, std::vector<size_t>, std::greater<>> ready_;
  size_t runnable_ = 0;  // lines that the parse did not end
  size_t taken_ = 0;     // of those, the ones made ready or settled without a run
  size_t running_ = 0;
  bool stopping_ = false;
  size_t printer_waits_for_ = 0;  // the line the printer prints next; those before are its
  size_t done_ = 0, failed_ = 0, not_run_ = 0;
};

// Runs lines until none is left; each with its streams into its output.
void work(std::vector<job> &jobs, job_run &run) {
  capture_streams streams;
  const run_streams use(streams.out(), streams.err());
  while (const std::optional<size_t> taken = run.take()) {
    job &j = jobs[*taken];
    int status = failure;
    forget_line_stop();
    if (!streams.ok()) {
      const std::string message = std::string("Error: could not take the line's output:\n") +
                                  std::strerror(ENOMEM) + "\n";
      j.output.add(true, message.data(), message.size());
    } else {
      streams.capture_into(&j.output);
      try {
        status = j.command->run();
      } catch (const std::bad_alloc &) {
        fail("Error: out of memory:\n%s\n", std::strerror(ENOMEM));
      }
      streams.capture_into(nullptr);
    }
    const bool stopped = line_stopped();
    j.command.reset();
    run.done(*taken, status, stopped);
  }
}

// The worker threads, stopped and joined however the run ends.
class workers {
 public:
  workers(job_run &run, std::vector<job> &jobs, size_t n) : run_(run) {
    for (size_t k = 0; k < n; ++k) {
      try {
        threads_.emplace_back(work, std::ref(jobs), std::ref(run));
      } catch (const std::exception &) {
        break;  // fewer threads, as many as the system gave
      }
    }
  }
  ~workers() {
    run_.stop();
    for (std::thread &t : threads_) t.join();
  }
  workers(const workers &) = delete;
  workers &operator=(const workers &) = delete;
  size_t size() const { return threads_.size(); }

 private:
  job_run &run_;
  std::vector<std::thread> threads_;
};

// ---- The progress line ------------------------------------------------------------------

// One line on a terminal's standard error, rewritten in place: lines done
// of all, failures, the rate and the time left.
class progress_line {
 public:
  progress_line(bool on, size_t total) : on_(on), total_(total), start_(clock_type::now()) {}

  void draw(const job_run::counts &c) {
    if (!on_) return;
    const double seconds = std::chrono::duration<double>(clock_type::now() - start_).count();
    std::string text = "zembrix: " + std::to_string(c.done) + " of " + std::to_string(total_) +
                       " done, " + std::to_string(c.failed) + " failed";
    if (c.done > 0 && seconds > 0) {
      const double rate = double(c.done) / seconds;
      const long left = long(double(total_ - std::min(total_, c.done)) / rate + 0.5);
      char figures[64];
      std::snprintf(figures, sizeof figures, ", %.0f/s, %ld:%02ld left", rate, left / 60,
                    left % 60);
      text += figures;
    }
    const size_t width = text.size();
    if (width < shown_) text.append(shown_ - width, ' ');
    std::fprintf(run_err(), "\r%s\r", text.c_str());
    std::fputs(text.substr(0, width).c_str(), run_err());
    shown_ = width;
  }

  void clear() {
    if (!on_ || shown_ == 0) return;
    std::fprintf(run_err(), "\r%*s\r", int(shown_), "");
    shown_ = 0;
  }

 private:
  bool on_;
  size_t total_;
  clock_type::time_point start_;
  size_t shown_ = 0;
};

// ---- The job list -------------------------------------------------------------------

// The whole job list, or false with errno set.
bool read_job_list(const char *name, std::string &text) {
  const bool standard_input = std::strcmp(name, "-") == 0;
  std::FILE *file = standard_input ? stdin : std::fopen(name, "rb");
  if (file == nullptr) return false;
  char buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
  const bool failed = std::ferror(file) != 0;
  const int error = errno;
  if (!standard_input) std::fclose(file);
  errno = error;
  return !failed;
}

// Parses every line, one after another (getopt's state is the process's),
// with what the parse prints going to the line's output.
void parse_lines(std::vector<job> &jobs, const char *program) {
  capture_streams streams;
  const run_streams use(streams.out(), streams.err());
  for (job &j : jobs) {
    if (j.status != 0) continue;  // it could not be split into words
    if (!streams.ok()) {
      const std::string message =
          std::string("Error: could not take the line's output:\n") + std::strerror(ENOMEM) + "\n";
      j.output.add(true, message.data(), message.size());
      j.status = failure;
      continue;
    }
    streams.capture_into(&j.output);
    j.argv.push_back(const_cast<char *>(program));
    for (std::string &word : j.words) j.argv.push_back(word.data());
    j.argv.push_back(nullptr);
    j.command.emplace();
    const std::optional<int> ended = j.command->parse(int(j.argv.size()) - 1, j.argv.data());
    j.files = j.command->files();
    if (ended) {
      j.status = *ended;
    } else if (j.command->runs_jobs()) {
      j.status = fail("Error: a line of a job list cannot run --jobs itself\n");
    } else {
      j.needs_run = true;
    }
    if (!j.needs_run) j.command.reset();
    streams.capture_into(nullptr);
  }
}

// The CPUs this process may run on.
size_t usable_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
    return size_t(CPU_COUNT(&set));
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? size_t(online) : 1;
}

std::string summary(size_t total, const std::vector<int> &failed_lines, size_t not_run) {
  std::string text = "zembrix: " + std::to_string(total) + (total == 1 ? " job, " : " jobs, ") +
                     std::to_string(failed_lines.size()) + " failed";
  if (!failed_lines.empty()) {
    constexpr size_t named = 5;
    text += failed_lines.size() == 1 ? " (line " : " (lines ";
    for (size_t k = 0; k < failed_lines.size() && k < named; ++k)
      text += (k > 0 ? ", " : "") + std::to_string(failed_lines[k]);
    if (failed_lines.size() > named)
      text += " and " + std::to_string(failed_lines.size() - named) + " more";
    text += ")";
  }
  if (not_run > 0) text += ", " + std::to_string(not_run) + " not run: interrupted";
  return text + "\n";
}

// ---- Interrupts ------------------------------------------------------------------------

constexpr int stop_signals[] = {SIGINT, SIGTERM, SIGHUP};

// The first interrupt stops the run; a second one ends it at once, as a
// single run ends: a commit under way takes back what it has put in place
// and raises the signal again, then every temporary file is removed.
void on_stop_signal(int signal_number) {
  if (request_stop(signal_number) == 0) return;
  if (volkra::defer_signal(signal_number)) return;
  volkra::remove_temporaries();
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

// The handlers of the run, and those before it back at the end.
class stop_handlers {
 public:
  stop_handlers() {
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    for (size_t k = 0; k < std::size(stop_signals); ++k) {
      sigaction(stop_signals[k], nullptr, &previous_[k]);
      // A signal the run was started to ignore (nohup) stays ignored.
      if (previous_[k].sa_handler != SIG_IGN) sigaction(stop_signals[k], &action, nullptr);
    }
  }
  ~stop_handlers() {
    for (size_t k = 0; k < std::size(stop_signals); ++k)
      sigaction(stop_signals[k], &previous_[k], nullptr);
  }
  stop_handlers(const stop_handlers &) = delete;
  stop_handlers &operator=(const stop_handlers &) = delete;

 private:
  struct sigaction previous_[std::size(stop_signals)] {};
};

int run_job_list(const jobs_request &request) {
  std::string text;
  if (!read_job_list(request.file, text))
    return fail("Error: could not read the job list '%s':\n%s\n", request.file, error_text());
  const std::string shown = std::strcmp(request.file, "-") == 0 ? "<stdin>" : request.file;

  std::vector<job> jobs;
  for (job_line &line : read_job_lines(text)) {
    job &j = jobs.emplace_back();
    j.number = line.number;
    j.words = std::move(line.words);
    if (!line.error.empty()) {
      j.output.add(true, line.error.data(), line.error.size());
      j.status = failure;
    }
  }
  std::string().swap(text);

  const stop_handlers handlers;
  parse_lines(jobs, request.program);

  const std::vector<refusal> refused = order_lines(jobs);
  if (!refused.empty()) {
    for (const refusal &r : refused)
      print_prefixed(run_err(), shown + ":" + std::to_string(r.line) + ": ", r.message);
    return fail("zembrix: %zu %s, none run: the job list was refused\n", jobs.size(),
                jobs.size() == 1 ? "job" : "jobs");
  }

  job_run run(jobs);
  run.start();
  size_t runnable = 0;
  for (const job &j : jobs) runnable += j.needs_run;
  const size_t wanted = request.threads > 0 ? size_t(request.threads) : usable_cpus();
  progress_line progress(!request.quiet && isatty(fileno(run_err())) != 0, jobs.size());
  std::vector<int> failed_lines;
  {
    workers pool(run, jobs, std::min(wanted, runnable));
    if (runnable > 0 && pool.size() == 0)
      return fail("Error: could not start a thread:\n%s\n", error_text());
    progress.draw(run.figures());
    for (size_t next = 0; next < jobs.size();) {
      std::vector<job *> printable;
      next = run.collect(next, std::chrono::milliseconds(100), printable);
      if (!printable.empty()) progress.clear();
      for (job *j : printable) {
        if (!j->ran) continue;
        if (j->status != 0) failed_lines.push_back(j->number);
        const std::string prefix = shown + ":" + std::to_string(j->number) + ": ";
        for (const captured_output::chunk &c : j->output.chunks) {
          if (c.is_err) {
            std::fflush(run_out());
            print_prefixed(run_err(), prefix, c.text);
          } else {
            std::fwrite(c.text.data(), 1, c.text.size(), run_out());
          }
        }
        j->output = {};
        std::vector<std::string>().swap(j->words);
        std::vector<char *>().swap(j->argv);
        j->files = {};
      }
      if (!printable.empty()) std::fflush(run_out());
      progress.draw(run.figures());
    }
  }
  progress.clear();
  const job_run::counts c = run.figures();
  std::fputs(summary(jobs.size(), failed_lines, c.not_run).c_str(), run_err());
  if (const int signal_number = stop_signal()) {
    std::fflush(run_out());
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
  }
  return failed_lines.empty() ? 0 : failure;
}

}  // namespace

int run_jobs(const jobs_request &request) {
  try {
    return run_job_list(request);
  } catch (const std::bad_alloc &) {
    return fail("Error: could not run the job list '%s':\n%s\n", request.file,
                std::strerror(ENOMEM));
  }
}
