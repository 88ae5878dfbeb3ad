// Packs the same project trees with our archive code, Info-ZIP's zip and
// bsdtar, each in its own child process, and compares wall time, CPU time,
// peak memory and archive size.
//
//   bench_package [--quick] [--workdir DIR] [--runs N] [--corpus generated|repo|all] [--repo PATH]
//
// The corpora are generated under the work directory on first use and kept
// there, so later runs skip the set-up (delete the directory to rebuild).
// --repo PATH measures a git working copy of your own (a clone of a real
// project) in place of the generated repository; it is only read.
// The packers run in turn within each round, so a change in the machine's
// load touches them alike; the best wall time of the rounds counts. Run with
// nothing else busy on the machine: the load average is printed with every
// figure. The page cache is warmed before each corpus so every packer reads
// from memory. Our archive is checked with unzip -t, Python's zipfile and
// libarchive (bsdtar), and every entry must be Deflate.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "archive/zip.h"
#include "archive/zip_internal.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using tovrel::archive::CreateProjectZipWithProgress;

[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "bench_package: %s\n", message.c_str());
  std::exit(2);
}

// splitmix64: fast, and the same corpus on every machine.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }

 private:
  std::uint64_t state_;
};

// Source-like text: indented lines of keywords, identifiers from a fixed
// vocabulary, numbers and punctuation. Compresses about 3-4x with Deflate.
class TextGenerator {
 public:
  explicit TextGenerator(std::uint64_t seed) : random_(seed) {
    static const char* syllables[] = {"ka",   "lo",   "mi",   "ter",  "val",  "pro",  "get",  "set",  "con",  "fig",
                                      "data", "node", "ren",  "der",  "list", "map",  "req",  "res",  "han",  "dle",
                                      "user", "site", "path", "file", "ops",  "sync", "link", "push", "meta", "info"};
    for (int i = 0; i < 1500; ++i) {
      std::string word;
      std::size_t parts = 1 + random_.below(3);
      for (std::size_t p = 0; p < parts; ++p) {
        std::string s = syllables[random_.below(std::size(syllables))];
        if (p > 0 && random_.below(2) == 0) s[0] = static_cast<char>(s[0] - 'a' + 'A');
        word += s;
      }
      words_.push_back(word);
    }
  }

  void appendSource(std::string& out, std::size_t bytes) {
    static const char* keywords[] = {"if", "for", "return", "const", "auto", "while", "let", "func", "var", "else"};
    static const char* symbols[] = {" = ", "(", ");", " + ", ", ", " {", "}", ".", " == ", " -> ", "[", "]"};
    std::size_t target = out.size() + bytes;
    int indent = 0;
    while (out.size() < target) {
      out.append(static_cast<std::size_t>(indent) * 2, ' ');
      std::size_t tokens = 3 + random_.below(9);
      for (std::size_t t = 0; t < tokens; ++t) {
        std::size_t kind = random_.below(10);
        if (kind < 2) {
          out += keywords[random_.below(std::size(keywords))];
          out += ' ';
        } else if (kind < 7) {
          out += words_[skewed()];
        } else if (kind < 8) {
          out += std::to_string(random_.below(100000));
        } else {
          out += symbols[random_.below(std::size(symbols))];
        }
      }
      out += '\n';
      if (random_.below(5) == 0) indent = std::min(indent + 1, 6);
      if (random_.below(5) == 0) indent = std::max(indent - 1, 0);
    }
    out.resize(target);
  }

  // Log lines: highly repetitive, compresses 6-10x.
  void appendLog(std::string& out, std::size_t bytes) {
    static const char* levels[] = {"INFO ", "DEBUG", "WARN ", "INFO ", "INFO "};
    static const char* paths[] = {"/api/v1/sites", "/api/v1/deploy", "/healthz", "/api/v1/users/me", "/static/app.js"};
    std::size_t target = out.size() + bytes;
    char line[256];
    while (out.size() < target) {
      ++clock_;
      int n =
          std::snprintf(line, sizeof line,
                        "2024-05-%02d T%02" PRIu64 ":%02" PRIu64 ":%02" PRIu64 ".%03" PRIu64
                        "Z %s [worker-%zu] request id=%08" PRIx64 " path=%s/%zu status=%d dur=%zums\n",
                        static_cast<int>(1 + (clock_ / 86400000) % 28), (clock_ / 3600000) % 24, (clock_ / 60000) % 60,
                        (clock_ / 1000) % 60, clock_ % 1000, levels[random_.below(std::size(levels))], random_.below(8),
                        random_.next() & 0xFFFFFFFF, paths[random_.below(std::size(paths))], random_.below(500),
                        random_.below(20) == 0 ? 404 : 200, random_.below(300));
      out.append(line, static_cast<std::size_t>(n));
    }
    out.resize(target);
  }

  void appendRandom(std::string& out, std::size_t bytes) {
    std::size_t start = out.size();
    out.resize(start + bytes);
    for (std::size_t i = 0; i < bytes; i += 8) {
      std::uint64_t v = random_.next();
      std::memcpy(out.data() + start + i, &v, std::min<std::size_t>(8, bytes - i));
    }
  }

  Random& random() { return random_; }

 private:
  // Some words far more often than others, as in real code.
  std::size_t skewed() {
    std::size_t a = random_.below(words_.size());
    std::size_t b = random_.below(words_.size());
    return std::min(a, b) / (1 + random_.below(3));
  }

  Random random_;
  std::vector<std::string> words_;
  std::uint64_t clock_ = 1000000;
};

void writeFile(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) die("cannot write " + path.string());
}

struct ChildResult {
  double wall = 0;
  double cpu = 0;
  double peakMiB = 0;
  int status = 0;
};

double seconds(const timeval& tv) { return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6; }

// The measuring side of runChild, in a freshly started copy of this program:
// runs the packer in a child forked from a small process, so the child's
// peak resident size is its own and not inherited from this benchmark's
// corpus buffers (a forked or vforked child starts out counting its parent's
// pages). Prints "wall cpu maxrss-KiB status".
int measureChild(int argc, char** argv) {
  // argv: --measure DIR STDIN -- PROGRAM ARGS...
  if (argc < 6) return 2;
  std::string dir = argv[2];
  std::string input = argv[3];
  auto start = std::chrono::steady_clock::now();
  pid_t pid = ::fork();
  if (pid < 0) return 2;
  if (pid == 0) {
    if (::chdir(dir.c_str()) != 0) ::_exit(126);
    int in = ::open(input == "-" ? "/dev/null" : input.c_str(), O_RDONLY);
    int out = ::open("/dev/null", O_WRONLY);
    if (in < 0 || out < 0) ::_exit(126);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::execvp(argv[5], argv + 5);
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  while (::wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) return 2;
  }
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%.6f %.6f %ld %d\n", wall, seconds(usage.ru_utime) + seconds(usage.ru_stime), usage.ru_maxrss, status);
  return 0;
}

std::string selfPath() { return fs::read_symlink("/proc/self/exe").string(); }

// Runs `argv` in `dir` with standard input from `stdinPath` (or the null
// device) and standard output discarded; returns its wall time, CPU time
// (user + system) and peak resident size.
ChildResult runChild(const std::vector<std::string>& argv, const std::string& dir, const std::string& stdinPath) {
  std::string line = "'" + selfPath() + "' --measure '" + dir + "' '" + (stdinPath.empty() ? "-" : stdinPath) + "' --";
  for (const auto& a : argv) line += " '" + a + "'";
  FILE* pipe = ::popen(line.c_str(), "r");
  if (pipe == nullptr) die("cannot start " + argv[0]);
  char buffer[256] = {0};
  bool got = std::fgets(buffer, sizeof buffer, pipe) != nullptr;
  int rc = ::pclose(pipe);
  ChildResult result;
  long maxrss = 0;
  if (!got || rc != 0 ||
      std::sscanf(buffer, "%lf %lf %ld %d", &result.wall, &result.cpu, &maxrss, &result.status) != 4) {
    die("measuring " + argv[0] + " failed");
  }
  result.peakMiB = static_cast<double>(maxrss) / 1024.0;
  return result;
}

std::string shell(const std::string& dir, const std::string& command) {
  std::string line = "cd '" + dir + "' && " + command;
  int rc = std::system(line.c_str());
  if (rc != 0) die("command failed: " + command);
  return {};
}

struct Corpus {
  std::string name;
  std::string description;
  std::string dir;
  std::vector<std::string> files;
  std::uint64_t bytes = 0;
};

// 20,000 small source files (2,000 with --quick) in 200 folders, and two
// large files that are each half compressible: one is random bytes then log
// lines, the other alternates 4 MiB of each.
void makeGenerated(const std::string& dir, bool quick) {
  const std::size_t smallCount = quick ? 2000 : 20000;
  const std::size_t bigSize = (quick ? 20ull : 200ull) << 20;
  TextGenerator gen(42);
  std::string content;
  for (std::size_t i = 0; i < smallCount; ++i) {
    content.clear();
    // 200 B to 8 KiB, most of them small.
    std::size_t size = 200 + gen.random().below(1 + gen.random().below(8000));
    gen.appendSource(content, size);
    char name[64];
    std::snprintf(name, sizeof name, "src/mod%03zu/file%05zu.%s", i % 200, i,
                  i % 3 == 0 ? "ts" : (i % 3 == 1 ? "css" : "html"));
    writeFile(fs::path(dir) / name, content);
  }
  content.clear();
  gen.appendRandom(content, bigSize / 2);
  gen.appendLog(content, bigSize / 2);
  writeFile(fs::path(dir) / "assets/bundle.bin", content);
  content.clear();
  const std::size_t block = 4 << 20;
  for (std::size_t done = 0; done < bigSize; done += block) {
    std::size_t n = std::min(block, bigSize - done);
    if ((done / block) % 2 == 0) {
      gen.appendLog(content, n);
    } else {
      gen.appendRandom(content, n);
    }
  }
  writeFile(fs::path(dir) / "logs/server.log", content);
}

// A git repository with a long history, built with git fast-import: a
// source tree of small files edited a few lines at a time over thousands of
// commits, plus a few binary assets (some later deleted), collected into
// one pack by `git gc`. Like a real project, almost all of its bytes are in
// the pack, which holds many small deflated objects (commits, trees, deltas)
// and so still shrinks by a few percent under Deflate.
void makeRepo(const std::string& dir, bool quick) {
  const std::size_t fileCount = quick ? 300 : 3000;
  const int commits = quick ? 800 : 14000;
  const std::size_t assetCount = quick ? 2 : 8;
  fs::create_directories(dir);
  shell(dir,
        "git init -q -b main . && git config user.name Bench && git config user.email bench@example.com && "
        "git config gc.auto 0");
  TextGenerator gen(7);
  auto pathOf = [](std::size_t i) {
    char name[64];
    std::snprintf(name, sizeof name, "pkg%02zu/sub%zu/unit%04zu.go", i % 40, (i / 40) % 5, i);
    return std::string(name);
  };
  auto lines = [](const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size() - 1;
      out.push_back(text.substr(start, end + 1 - start));
      start = end + 1;
    }
    return out;
  };
  std::vector<std::vector<std::string>> files(fileCount);
  std::string chunk;
  for (auto& f : files) {
    chunk.clear();
    gen.appendSource(chunk, 1500 + gen.random().below(6000));
    chunk += '\n';
    f = lines(chunk);
  }

  FILE* importer = ::popen(("cd '" + dir + "' && git fast-import --quiet").c_str(), "w");
  if (importer == nullptr) die("cannot start git fast-import");
  auto put = [&](const std::string& s) { std::fwrite(s.data(), 1, s.size(), importer); };
  auto putData = [&](const std::string& s) {
    put("data " + std::to_string(s.size()) + "\n");
    put(s);
    put("\n");
  };
  auto joined = [](const std::vector<std::string>& ls) {
    std::string out;
    for (const auto& l : ls) out += l;
    return out;
  };
  std::uint64_t when = 1600000000;
  for (int c = 0; c < commits; ++c) {
    when += 600 + gen.random().below(20000);
    std::string message;
    gen.appendSource(message, 30 + gen.random().below(120));
    put("commit refs/heads/main\n");
    std::string who = "Dev" + std::to_string(gen.random().below(12));
    put("author " + who + " <" + who + "@example.com> " + std::to_string(when) + " +0000\n");
    put("committer " + who + " <" + who + "@example.com> " + std::to_string(when) + " +0000\n");
    putData(message);
    if (c == 0) {
      for (std::size_t i = 0; i < fileCount; ++i) {
        put("M 100644 inline " + pathOf(i) + "\n");
        putData(joined(files[i]));
      }
      put("M 100644 inline .gitignore\n");
      putData("node_modules/\n*.tmp\n");
      continue;
    }
    // A few files per commit, a few lines each: replaced, added or removed.
    std::size_t touched = 1 + gen.random().below(1 + gen.random().below(8));
    for (std::size_t t = 0; t < touched; ++t) {
      std::size_t i = gen.random().below(fileCount);
      auto& f = files[i];
      std::size_t edits = 1 + gen.random().below(4);
      for (std::size_t e = 0; e < edits; ++e) {
        std::size_t at = f.empty() ? 0 : gen.random().below(f.size());
        chunk.clear();
        gen.appendSource(chunk, 40 + gen.random().below(gen.random().below(8) == 0 ? 1200 : 160));
        chunk += '\n';
        auto added = lines(chunk);
        std::size_t kind = gen.random().below(3);
        if (kind == 0 && !f.empty()) f.erase(f.begin() + static_cast<std::ptrdiff_t>(at));
        if (kind != 2 || f.size() > 400) {
          if (!f.empty()) f.erase(f.begin() + static_cast<std::ptrdiff_t>(at));
        }
        f.insert(f.begin() + static_cast<std::ptrdiff_t>(std::min(at, f.size())), added.begin(), added.end());
      }
      put("M 100644 inline " + pathOf(i) + "\n");
      putData(joined(f));
    }
    // Binary assets come and go; most of them live on only in the pack.
    if (c % (commits / static_cast<int>(assetCount * 2)) == 1) {
      std::size_t a = static_cast<std::size_t>(c / (commits / static_cast<int>(assetCount * 2)));
      if (a < assetCount) {
        chunk.clear();
        gen.appendRandom(chunk, 1500000);
        put("M 100644 inline assets/img" + std::to_string(a) + ".jpg\n");
        putData(chunk);
        if (a >= 2) put("D assets/img" + std::to_string(a - 2) + ".jpg\n");
      }
    }
  }
  if (::pclose(importer) != 0) die("git fast-import failed");
  shell(dir, "git checkout -q -f main && git gc -q");
  // Ignored and untracked files, as in a working copy.
  for (int i = 0; i < 50; ++i) {
    chunk.clear();
    gen.appendSource(chunk, 5000);
    writeFile(fs::path(dir) / ("node_modules/dep" + std::to_string(i) + ".js"), chunk);
  }
  writeFile(fs::path(dir) / "NOTES.md", "untracked notes\n");
}

std::uint64_t fileSize(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return 0;
  return static_cast<std::uint64_t>(st.st_size);
}

// Reads every listed file once so all packers start from a warm cache.
void warm(const Corpus& corpus) {
  std::vector<char> buffer(1 << 20);
  for (const auto& f : corpus.files) {
    int fd = ::open((corpus.dir + "/" + f).c_str(), O_RDONLY);
    if (fd < 0) continue;
    while (::read(fd, buffer.data(), buffer.size()) > 0) {
    }
    ::close(fd);
  }
}

Corpus loadCorpus(const std::string& workdir, const std::string& name, bool quick, const std::string& repoPath) {
  Corpus corpus;
  corpus.name = name;
  if (name == "repo" && !repoPath.empty()) {
    corpus.dir = fs::canonical(repoPath).string();
  } else {
    corpus.dir = workdir + "/" + name + (quick ? "-quick" : "");
    std::string marker = corpus.dir + ".ready";
    if (!fs::exists(marker)) {
      std::error_code ec;
      fs::remove_all(corpus.dir, ec);
      std::fprintf(stderr, "generating corpus %s in %s ...\n", name.c_str(), corpus.dir.c_str());
      if (name == "generated") {
        makeGenerated(corpus.dir, quick);
      } else {
        makeRepo(corpus.dir, quick);
      }
      std::ofstream(marker) << "ok\n";
    }
  }
  // The list every packer gets: what our packer would pack.
  if (auto listed = tovrel::archive::getGitTrackedFiles(corpus.dir); listed && name == "repo") {
    corpus.files = *listed;
    auto gitFiles = tovrel::archive::collectDirFiles(corpus.dir, ".git");
    corpus.files.insert(corpus.files.end(), gitFiles.begin(), gitFiles.end());
  } else {
    corpus.files = tovrel::archive::walkFiles(corpus.dir, "", tovrel::archive::OnWalkError::Stop).files;
  }
  std::uint64_t packBytes = 0;
  for (const auto& f : corpus.files) {
    std::uint64_t size = fileSize(corpus.dir + "/" + f);
    corpus.bytes += size;
    if (f.starts_with(".git/")) packBytes += size;
  }
  char description[160];
  if (name == "generated") {
    std::snprintf(description, sizeof description,
                  "%zu files, %.1f MB: small source files + two large half-compressible files", corpus.files.size(),
                  static_cast<double>(corpus.bytes) / 1e6);
  } else {
    std::snprintf(description, sizeof description, "%s: %zu files, %.1f MB, of which .git %.1f MB", corpus.dir.c_str(),
                  corpus.files.size(), static_cast<double>(corpus.bytes) / 1e6, static_cast<double>(packBytes) / 1e6);
  }
  corpus.description = description;
  return corpus;
}

struct Measurement {
  std::string packer;
  ChildResult best;
  std::uint64_t size = 0;
  double peakMiB = 0;  // the largest of every run
};

double loadAverage() {
  double load[1] = {0};
  ::getloadavg(load, 1);
  return load[0];
}

void report(const Corpus& corpus, const std::vector<Measurement>& results) {
  // Other work on the machine skews wall times (CPU times much less).
  std::printf("\n== %s: %s (load average after: %.2f)\n", corpus.name.c_str(), corpus.description.c_str(),
              loadAverage());
  std::printf("%-22s %9s %9s %10s %14s\n", "packer", "wall s", "cpu s", "peak MiB", "archive bytes");
  for (const auto& m : results) {
    std::printf("%-22s %9.2f %9.2f %10.1f %14" PRIu64 "\n", m.packer.c_str(), m.best.wall, m.best.cpu, m.peakMiB,
                m.size);
  }
  const Measurement& ours = results[0];
  for (std::size_t i = 1; i < results.size(); ++i) {
    const Measurement& other = results[i];
    std::printf(
        "tovrel vs %-12s: %.2fx faster (wall), %.2fx less CPU, archive %+.2f%%\n", other.packer.c_str(),
        other.best.wall / ours.best.wall, other.best.cpu / ours.best.cpu,
        100.0 * (static_cast<double>(ours.size) - static_cast<double>(other.size)) / static_cast<double>(other.size));
  }
}

int packChild(const std::string& dir, const std::string& zip) {
  auto status = CreateProjectZipWithProgress(dir, zip, {});
  if (!status) {
    std::fprintf(stderr, "%s\n", status.error().text().c_str());
    return 1;
  }
  return 0;
}

// Our archive must be sound for standard readers, every entry Deflate;
// checked outside the timing.
void checkArchive(const std::string& zip) {
  const std::vector<std::pair<std::string, std::string>> checks = {
      {"unzip -t", "unzip -tqq '" + zip + "'"},
      {"Python's zipfile",
       "python3 -c \"import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); "
       "other = [i.filename for i in z.infolist() if i.compress_type != zipfile.ZIP_DEFLATED]; "
       "sys.exit('not Deflate: %s' % other[:5] if other else z.testzip())\" '" +
           zip + "'"},
      {"libarchive", "bsdtar -xOf '" + zip + "' > /dev/null"},
  };
  for (const auto& [reader, command] : checks) {
    if (std::system(command.c_str()) != 0) die(reader + " rejected our archive " + zip);
  }
}

struct Summary {
  std::string corpus;
  double ratio = 0;
  double sizeChange = 0;  // percent against Info-ZIP's archive
  double peakMiB = 0;
  double loadBefore = 0;
  double loadAfter = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--pack-child") == 0) return packChild(argv[2], argv[3]);
  if (argc >= 2 && std::strcmp(argv[1], "--measure") == 0) return measureChild(argc, argv);

  bool quick = false;
  int runs = 0;
  std::string workdir = fs::temp_directory_path().string() + "/tovrel-bench-package";
  std::string which = "all";
  std::string repoPath;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--quick") {
      quick = true;
    } else if (arg == "--workdir" && i + 1 < argc) {
      workdir = argv[++i];
    } else if (arg == "--runs" && i + 1 < argc) {
      runs = std::atoi(argv[++i]);
    } else if (arg == "--corpus" && i + 1 < argc) {
      which = argv[++i];
    } else if (arg == "--repo" && i + 1 < argc) {
      repoPath = argv[++i];
    } else {
      die("usage: bench_package [--quick] [--workdir DIR] [--runs N] [--corpus generated|repo|all] [--repo PATH]");
    }
  }
  if (runs <= 0) runs = 3;
  fs::create_directories(workdir);
  std::string self = selfPath();

  std::vector<std::string> names;
  if (which == "all" || which == "generated") names.push_back("generated");
  if (which == "all" || which == "repo") names.push_back("repo");
  std::printf("bench_package: %s corpora, %d run(s) each (best wall time shown), %u processors, load %.2f\n",
              quick ? "quick" : "full", runs, std::thread::hardware_concurrency(), loadAverage());
  std::vector<Summary> summaries;
  for (const auto& name : names) {
    Corpus corpus = loadCorpus(workdir, name, quick, repoPath);
    std::string listPath = workdir + "/" + name + "-list.txt";
    {
      std::ofstream list(listPath);
      for (const auto& f : corpus.files) list << f << '\n';
    }
    warm(corpus);
    std::vector<Measurement> results = {
        {"tovrel (this build)", {}, 0}, {"zip -6 (Info-ZIP)", {}, 0}, {"bsdtar --format zip", {}, 0}};
    Summary summary{corpus.name, 0, 0, 0, loadAverage(), 0};
    for (int run = 0; run < runs; ++run) {
      for (std::size_t p = 0; p < results.size(); ++p) {
        std::string zip = workdir + "/out-" + std::to_string(p) + ".zip";
        std::filesystem::remove(zip);
        ChildResult r;
        if (p == 0) {
          r = runChild({self, "--pack-child", corpus.dir, zip}, corpus.dir, "");
        } else if (p == 1) {
          r = runChild({"zip", "-q", "-6", zip, "-@"}, corpus.dir, listPath);
        } else {
          r = runChild({"bsdtar", "--format", "zip", "-cf", zip, "-T", listPath}, corpus.dir, "");
        }
        if (r.status != 0) die(results[p].packer + " failed with status " + std::to_string(r.status));
        if (run == 0 || r.wall < results[p].best.wall) results[p].best = r;
        results[p].peakMiB = std::max(results[p].peakMiB, r.peakMiB);
        results[p].size = fileSize(zip);
      }
    }
    summary.loadAfter = loadAverage();
    checkArchive(workdir + "/out-0.zip");
    report(corpus, results);
    summary.ratio = results[1].best.wall / results[0].best.wall;
    summary.sizeChange = 100.0 * (static_cast<double>(results[0].size) - static_cast<double>(results[1].size)) /
                         static_cast<double>(results[1].size);
    summary.peakMiB = results[0].peakMiB;
    summaries.push_back(summary);
  }

  std::printf(
      "\n== against zip -6, wall time, best of %d (goals: repo >= 3.5x, generated >= 4.5x; archive <= +1%%; "
      "peak < 64 MiB)\n",
      runs);
  for (const auto& s : summaries) {
    std::printf("%-10s %5.2fx faster, archive %+.2f%%, peak %.1f MiB (load average %.2f before, %.2f after)\n",
                (s.corpus + ":").c_str(), s.ratio, s.sizeChange, s.peakMiB, s.loadBefore, s.loadAfter);
  }
  return 0;
}
