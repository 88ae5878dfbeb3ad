/* A stand-in "sh" for git.exe under Wine, where no Windows shell exists.
 *
 * git runs the other end of a local clone, fetch or push (upload-pack,
 * receive-pack) as `sh -c "git-upload-pack '/path/to/repo'" ...`. This
 * program takes exactly such command texts: words split at blanks, with
 * single quotes, double quotes and backslashes as a POSIX shell reads them,
 * and "$@" standing for the arguments after $0. Anything else a shell
 * would do (variables, redirections, pipes) is refused, so a use beyond the
 * one above fails loudly instead of doing something else. A first word
 * "git-<name>" runs as "git <name>" (the built-in). The program is found on
 * PATH, run with this process's standard handles, and its exit status is
 * this program's.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>
#include <windows.h>

static void fail(const wchar_t* what) {
  fwprintf(stderr, L"sh: %ls\n", what);
  exit(127);
}

/* Appends `arg` to `line` quoted for CommandLineToArgvW and the C runtime. */
static void appendQuoted(wchar_t* line, size_t cap, const wchar_t* arg) {
  size_t n = wcslen(line);
  if (n) line[n++] = L' ';
  line[n++] = L'"';
  for (const wchar_t* p = arg;; ++p) {
    size_t slashes = 0;
    while (*p == L'\\') { ++slashes; ++p; }
    if (*p == L'\0' || *p == L'"') {
      /* Backslashes before a quote (or the closing quote) are doubled. */
      slashes = slashes * 2 + (*p == L'"' ? 1 : 0);
    }
    if (n + slashes + 4 >= cap) fail(L"command line too long");
    for (size_t i = 0; i < slashes; ++i) line[n++] = L'\\';
    if (*p == L'\0') break;
    line[n++] = *p;
  }
  line[n++] = L'"';
  line[n] = L'\0';
}

int wmain(int argc, wchar_t** argv) {
  if (argc < 3 || wcscmp(argv[1], L"-c") != 0) fail(L"only \"sh -c COMMAND [NAME ARGS...]\" is supported");
  const wchar_t* text = argv[2];
  static wchar_t words[64][4096];
  int count = 0;
  size_t len = 0;
  int inWord = 0;
  for (const wchar_t* p = text;; ++p) {
    wchar_t c = *p;
    if (c == L'\0' || c == L' ' || c == L'\t' || c == L'\n') {
      if (inWord) {
        words[count][len] = L'\0';
        if (++count == 64) fail(L"too many words");
        len = 0;
        inWord = 0;
      }
      if (c == L'\0') break;
      continue;
    }
    if (len + 2 >= 4096) fail(L"word too long");
    inWord = 1;
    if (c == L'\'') {
      for (++p; *p && *p != L'\''; ++p) words[count][len++] = *p;
      if (!*p) fail(L"unterminated quote");
    } else if (c == L'"') {
      if (wcsncmp(p, L"\"$@\"", 4) == 0 && len == 0) {
        for (int i = 4; i < argc; ++i) {
          if (count == 63) fail(L"too many words");
          wcsncpy(words[count++], argv[i], 4095);
        }
        p += 3;
        inWord = 0;
        continue;
      }
      for (++p; *p && *p != L'"'; ++p) {
        if (*p == L'$' || *p == L'`') fail(L"expansions are not supported");
        if (*p == L'\\' && (p[1] == L'"' || p[1] == L'\\' || p[1] == L'$' || p[1] == L'`')) ++p;
        words[count][len++] = *p;
      }
      if (!*p) fail(L"unterminated quote");
    } else if (c == L'\\') {
      if (p[1]) words[count][len++] = *++p;
    } else if (wcschr(L"|&;<>()$`*?[#~=%", c)) {
      fail(L"shell syntax is not supported");
    } else {
      words[count][len++] = c;
    }
  }
  if (count == 0) fail(L"empty command");

  static wchar_t line[32768];
  line[0] = L'\0';
  int first = 0;
  if (wcsncmp(words[0], L"git-", 4) == 0) {
    appendQuoted(line, 32768, L"git");
    appendQuoted(line, 32768, words[0] + 4);
    first = 1;
  }
  for (int i = first; i < count; ++i) appendQuoted(line, 32768, words[i]);

  STARTUPINFOW startup;
  memset(&startup, 0, sizeof startup);
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process;
  if (!CreateProcessW(NULL, line, NULL, NULL, TRUE, 0, NULL, NULL, &startup, &process)) {
    fwprintf(stderr, L"sh: cannot run %ls (error %lu)\n", words[0], GetLastError());
    return 127;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 1;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return (int)status;
}
