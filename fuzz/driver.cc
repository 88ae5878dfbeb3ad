// The main() of every fuzz target.
//
// Built with TOVREL_FUZZ_AFL_RUNTIME, the program is an AFL++ target in
// persistent mode: AFL++'s runtime object provides the fork server, the
// shared-memory test cases and the persistent loop, and GCC's
// -fsanitize-coverage=trace-pc hook below records the edges between basic
// blocks in AFL++'s coverage map, the way its compiler plugins would.
// Without it, the program replays the files named on its command line (or
// standard input), which is how a crashing input is examined.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>

#include "fuzz/fuzz.h"

#ifdef TOVREL_FUZZ_AFL_RUNTIME

// AFL++'s runtime (afl-compiler-rt.o).
extern "C" int __afl_persistent_loop(unsigned int maxRuns);
extern "C" void __afl_manual_init();
extern unsigned char* __afl_area_ptr;
extern unsigned int* __afl_fuzz_len;
extern unsigned char* __afl_fuzz_ptr;
// Asks the runtime for test cases in shared memory instead of a file.
int __afl_sharedmem_fuzzing = 1;

namespace {

// afl-fuzz looks for these in the program file to choose persistent mode and
// a fork server started by __afl_manual_init() (after the program's setup).
[[gnu::used]] const char kPersistentSignature[] = "##SIG_AFL_PERSISTENT##";
[[gnu::used]] const char kDeferredSignature[] = "##SIG_AFL_DEFER_FORKSRV##";

// AFL++'s default map size; edges are hashed into it.
constexpr std::uintptr_t kMapMask = (1U << 16) - 1;

thread_local std::uintptr_t previousBlock = 0;

}  // namespace

// The start of the program's own image: block addresses are taken relative
// to it, so they do not move with address-space randomisation.
extern "C" char __executable_start[];

// Called by GCC's instrumentation at the start of every basic block of the
// project's code. An edge is the pair (previous block, this block), hashed
// like AFL's own instrumentation does.
extern "C" [[gnu::no_sanitize_coverage]] void __sanitizer_cov_trace_pc() {
  auto address = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0)) -
                 reinterpret_cast<std::uintptr_t>(__executable_start);
  std::uintptr_t block = ((address * 0x9E3779B97F4A7C15ULL) >> 40) & kMapMask;
  __afl_area_ptr[block ^ previousBlock]++;
  previousBlock = block >> 1;
}

#endif  // TOVREL_FUZZ_AFL_RUNTIME

namespace tovrel::fuzz {

void check(bool ok, std::string_view what) {
  if (ok) return;
  std::fprintf(stderr, "fuzz check failed: %.*s\n", static_cast<int>(what.size()), what.data());
  std::abort();
}

std::vector<std::string> splitInput(std::string_view input, char separator) {
  std::vector<std::string> pieces;
  for (;;) {
    auto cut = input.find(separator);
    pieces.emplace_back(input.substr(0, cut));
    if (cut == std::string_view::npos) return pieces;
    input.remove_prefix(cut + 1);
  }
}

namespace {

void replayStream(std::istream& in) {
  std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  fuzzOne(bytes);
}

int replayFiles(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    if (!in) {
      std::cerr << "cannot read " << argv[i] << "\n";
      return 2;
    }
    replayStream(in);
  }
  return 0;
}

}  // namespace

}  // namespace tovrel::fuzz

int main(int argc, char** argv) {
  if (argc > 1) return tovrel::fuzz::replayFiles(argc, argv);
#ifdef TOVREL_FUZZ_AFL_RUNTIME
  __afl_manual_init();
  // Every process the fork server starts takes one empty input before the
  // measured ones, so first-use work (static objects, scratch directories)
  // does not show as coverage that varies between runs of the same input.
  tovrel::fuzz::fuzzOne({});
  // Outside afl-fuzz the loop runs once and there is no shared memory.
  while (__afl_persistent_loop(10000)) {
    if (__afl_fuzz_ptr == nullptr) {
      tovrel::fuzz::replayStream(std::cin);
      continue;
    }
    previousBlock = 0;
    tovrel::fuzz::fuzzOne(std::string_view(reinterpret_cast<const char*>(__afl_fuzz_ptr), *__afl_fuzz_len));
  }
#else
  tovrel::fuzz::replayStream(std::cin);
#endif
  return 0;
}
