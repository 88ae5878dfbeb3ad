/*
 * Turns JSON answers from the service into plain records, and login data into a request body.
 * Readers parse the text into a json tree and copy fields out of it through Fields and the
 * readInto overloads, which call each other for nested records and lists. Scanners such as members
 * and elements build no tree: they cut raw spans out of the text and rely on it being valid
 * already. parseEnvelope and parseFailureBody use both, in a fixed order: repair the text, parse
 * it, then scan that same repaired text. A value of the wrong type travels as a TypeMismatch
 * exception inside the readers and leaves them as a failed result.
 */
#include "api/json_codec.h"

#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>

#include "core/format.h"
#include "core/json_text.h"
#include "core/text.h"

namespace tovrel::api {
namespace jsoncodec {
namespace {

using nlohmann::json;

constexpr std::string_view kEndOfInput = "unexpected end of JSON input";

// Just the four characters JSON counts as white space. std::isspace would also accept vertical tab
// and form feed, and depends on the locale.
bool isJSONSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Empty text counts as blank too, since the loop then finds nothing to object to.
bool isBlankJSON(std::string_view text) {
  for (char c : text) {
    if (!isJSONSpace(c)) return false;
  }
  return true;
}

// The client's messages call a syntax error in an answer "invalid JSON".
std::string readableError(const json::exception& e) {
  std::string text = core::readableJsonError(e.what());
  // 11 is the length of "parse error"; the position and detail that follow it are kept.
  if (text.starts_with("parse error")) text.replace(0, 11, "invalid JSON");
  return text;
}

// Returns -1 for anything but a hex digit, which cannot be confused with a digit's value of 0 to
// 15.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of a "\uXXXX" escape at `at`, or -1 when there is none.
long escapedUnit(std::string_view s, std::size_t at) {
  // The length test comes first so that the indexing after it stays inside the text; callers may
  // pass an `at` that lies at or past the end.
  if (at + 6 > s.size() || s[at] != '\\' || s[at + 1] != 'u') return -1;
  long unit = 0;
  for (std::size_t i = at + 2; i < at + 6; ++i) {
    int digit = hexValue(s[i]);
    if (digit < 0) return -1;
    unit = unit * 16 + digit;
  }
  return unit;
}

// Escapes of half a surrogate pair without its other half (a string cut in
// the middle of an emoji, say) read as "\ufffd". Outside strings a backslash
// is a syntax error anyway, so escapes can be found without tracking strings;
// an escaped backslash is stepped over whole.
std::string replaceLoneSurrogates(std::string_view s) {
  std::string out;
  // The output is exactly as long as the input, because a six-character escape is replaced by
  // another of six.
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    // A backslash that is the very last character is copied like any other, so the code below can
    // count on a second character.
    if (s[i] != '\\' || i + 1 >= s.size()) {
      out += s[i++];
      continue;
    }
    long unit = escapedUnit(s, i);
    if (unit < 0xD800 || unit > 0xDFFF) {
      out.append(s.substr(i, 2));
      i += 2;
      continue;
    }
    long next = escapedUnit(s, i + 6);
    if (unit <= 0xDBFF && next >= 0xDC00 && next <= 0xDFFF) {
      out.append(s.substr(i, 12));
      i += 12;
    } else {
      out += "\\ufffd";
      i += 6;
    }
  }
  return out;
}

// Service answers are read leniently: a byte that is not UTF-8, or an escaped
// half of a surrogate pair, stands for U+FFFD, so that one bad string (a log
// line cut in the middle of a character, say) does not make the whole answer
// unreadable.
std::string lenientText(std::string_view text) {
  std::string valid = core::replaceInvalidUTF8(text);
  // Skips the second pass for texts without unicode escapes. An escaped backslash followed by "u"
  // also matches, which costs a needless pass but changes nothing.
  if (valid.find("\\u") == std::string::npos) return valid;
  return replaceLoneSurrogates(valid);
}

core::Result<json> parseDocument(std::string_view text) {
  // Tested before parsing so that blank input gets this fixed message and not the JSON library's
  // own wording.
  if (isBlankJSON(text)) return core::fail(std::string(kEndOfInput));
  std::string readable = lenientText(text);
  try {
    // The library's parse takes exactly one value and throws on text left over after it, so
    // trailing characters are a failure as well.
    return json::parse(readable);
  } catch (const json::exception& e) {
    return core::fail(readableError(e));
  }
}

// A value of the wrong JSON type. Thrown only inside this file, from the
// record readers to their entry points.
struct TypeMismatch {
  std::string text;
};

// A boolean is named by its value: "expected a string, got true".
std::string_view describe(const json& v) {
  if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
  return core::jsonTypePhrase(v.type_name());
}

// Never returns, so code after a type check may rely on the type. The path is put in front of the
// message except at the root, where it is empty.
[[noreturn]] void mismatch(const std::string& path, std::string_view expected, const json& got) {
  std::string text = core::format("expected %s, got %s", expected, describe(got));
  if (!path.empty()) text = core::format("%q: %s", path, text);
  throw TypeMismatch{std::move(text)};
}

// The root has no name, so its keys get no leading dot: "" and "user" give "user", then "user" and
// "name" give "user.name". List readers add the index, as in "workspaces[0].sites[2].domain".
std::string childPath(const std::string& path, std::string_view key) {
  return path.empty() ? std::string(key) : path + "." + std::string(key);
}

// The members of one JSON object being read into a record.
class Fields {
 public:
  // Keeps references only, so the object and the path must both outlive the Fields. That is why
  // parseEnvelope and others name an empty `root` string: a temporary made from a literal would be
  // gone after the declaration.
  Fields(const json& object, const std::string& path) : object_(object), path_(path) {}

  void text(const char* key, std::string& out) const {
    const json* v = find(key);
    if (v == nullptr) return;
    // Checked before get() so that the error names the path and both types; get() on a wrong type
    // would throw the library's own exception instead.
    if (!v->is_string()) mismatch(childPath(path_, key), "a string", *v);
    out = v->get<std::string>();
  }

  void flag(const char* key, bool& out) const {
    const json* v = find(key);
    if (v == nullptr) return;
    if (!v->is_boolean()) mismatch(childPath(path_, key), "true or false", *v);
    out = v->get<bool>();
  }

  void integer(const char* key, std::int64_t& out) const {
    const json* v = find(key);
    if (v == nullptr) return;
    // Must come before the next check, because the library counts unsigned values as integers too.
    // Without it 9223372036854775808, one above the maximum, would be converted to a negative
    // number.
    if (v->is_number_unsigned() && v->get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max())) {
      mismatch(childPath(path_, key), "an integer that fits in 64 bits", *v);
    }
    // A number written with a fraction or exponent is refused even when its value is whole, as 1.0
    // is, because the library stores it as floating point.
    if (!v->is_number_integer()) mismatch(childPath(path_, key), "an integer", *v);
    out = v->get<std::int64_t>();
  }

  template <class T>
  void record(const char* key, T& out) const;
  template <class T>
  void record(const char* key, std::optional<T>& out) const;
  template <class T>
  void list(const char* key, std::vector<T>& out) const;

 private:
  // nullptr for a missing key and for JSON null: both leave the field alone.
  const json* find(const char* key) const {
    auto it = object_.find(key);
    if (it == object_.end() || it->is_null()) return nullptr;
    // Points into the parsed tree, so it is good only while the document lives.
    return &*it;
  }

  const json& object_;
  const std::string& path_;
};

// Opens `v` as an object for a record; false for null (record left empty).
bool openObject(const json& v, const std::string& path) {
  if (v.is_null()) return false;
  if (!v.is_object()) mismatch(path, "an object", v);
  return true;
}

// The type of `out` selects the overload, and so the member types of a record decide how its
// nested values are read. Keys that are missing or null leave their member as it was, and keys not
// asked for are ignored.
void readInto(const json& v, const std::string& path, LoginUser& out) {
  if (!openObject(v, path)) return;
  Fields f(v, path);
  f.text("name", out.Name);
  f.text("email", out.Email);
}

void readInto(const json& v, const std::string& path, LoginResponse& out) {
  if (!openObject(v, path)) return;
  Fields f(v, path);
  f.text("token", out.Token);
  f.record("user", out.User);
}

// Shared by Workspace and CatalogWorkspace, so a key added here is read for both. It takes a
// Fields, so the caller must have opened the object first.
void readWorkspaceFields(const Fields& f, Workspace& out) {
  f.text("id", out.ID);
  f.text("name", out.Name);
  f.text("slug", out.Slug);
  f.text("type", out.Type);
  f.flag("is_personal", out.IsPersonal);
  f.text("current_user_role", out.CurrentUserRole);
}

void readInto(const json& v, const std::string& path, Workspace& out) {
  if (!openObject(v, path)) return;
  readWorkspaceFields(Fields(v, path), out);
}

void readInto(const json& v, const std::string& path, SiteServer& out) {
  if (!openObject(v, path)) return;
  Fields f(v, path);
  f.text("id", out.ID);
  f.text("name", out.Name);
  f.text("ip", out.IP);
}

void readInto(const json& v, const std::string& path, Site& out) {
  if (!openObject(v, path)) return;
  Fields f(v, path);
  f.text("id", out.ID);
  f.text("domain", out.Domain);
  f.text("app_type", out.AppType);
  f.text("setup_type", out.SetupType);
  f.text("repo_status", out.RepoStatus);
  f.text("deploy_branch", out.DeployBranch);
  f.flag("git_merge", out.GitMerge);
  f.text("workspace_id", out.WorkspaceID);
  f.text("workspace_name", out.WorkspaceName);
  f.record("server", out.Server);
}

void readInto(const json& v, const std::string& path, CatalogWorkspace& out) {
  if (!openObject(v, path)) return;
  Fields f(v, path);
  readWorkspaceFields(f, out);
  f.list("sites", out.Sites);
}

void readInto(const json& v, const std::string& path, Catalog& out) {
  // The project link is pruned against this list: an answer without it is
  // no catalogue at all, never one that holds no sites.
  const std::string listPath = childPath(path, "workspaces");
  // Does not go through openObject, so null is refused here instead of giving an empty record.
  if (!v.is_object()) mismatch(path, "an object with a list of workspaces", v);
  auto list = v.find("workspaces");
  if (list == v.end()) throw TypeMismatch{core::format("%q: expected a list of workspaces, found none", listPath)};
  // Fields::list passes over a missing or null list in silence, hence the checks by hand before it
  // is called. An empty array passes them and gives a catalogue without workspaces.
  if (!list->is_array()) mismatch(listPath, "a list of workspaces", *list);
  Fields(v, path).list("workspaces", out.Workspaces);
}

void readInto(const json& v, const std::string& path, ActiveDeployment& out) {
  if (!openObject(v, path)) return;
  Fields f(v, path);
  f.text("id", out.ID);
  f.text("status", out.Status);
  f.text("started_at", out.StartedAt);
  f.text("initiated_by", out.InitiatedBy);
}

void readInto(const json& v, const std::string& path, SiteInfo& out) {
  if (!openObject(v, path)) return;
  Fields f(v, path);
  f.text("id", out.ID);
  f.text("domain", out.Domain);
  f.text("setup_type", out.SetupType);
  f.text("deploy_branch", out.DeployBranch);
  f.flag("git_merge", out.GitMerge);
  f.record("active_deployment", out.ActiveDeployment);
}

void readInto(const json& v, const std::string& path, DeploymentStatus& out) {
  if (!openObject(v, path)) return;
  Fields f(v, path);
  f.text("id", out.ID);
  f.text("status", out.Status);
  f.text("type", out.Type);
  f.text("started_at", out.StartedAt);
  f.text("finished_at", out.FinishedAt);
  f.text("output", out.Output);
}

void readInto(const json& v, const std::string& path, DeploymentListItem& out) {
  if (!openObject(v, path)) return;
  Fields f(v, path);
  f.text("id", out.ID);
  f.text("status", out.Status);
  f.text("type", out.Type);
  f.text("initiated_by", out.InitiatedBy);
  f.text("started_at", out.StartedAt);
  f.text("finished_at", out.FinishedAt);
  f.text("created_at", out.CreatedAt);
}

void readInto(const json& v, const std::string& path, DeploymentsListResponse& out) {
  if (!openObject(v, path)) return;
  Fields f(v, path);
  f.text("site_id", out.SiteID);
  f.text("domain", out.Domain);
  f.list("deployments", out.Deployments);
}

void readInto(const json& v, const std::string& path, DeployResponse& out) {
  if (!openObject(v, path)) return;
  Fields f(v, path);
  f.text("deployment_id", out.DeploymentID);
  f.text("status", out.Status);
}

// A reader for a new element type must be declared above this template. The call to readInto below
// sees the overloads declared before this point, and argument-dependent lookup does not reach into
// an unnamed namespace. The Fields templates are defined further down for the same reason.
template <class T>
void readInto(const json& v, const std::string& path, std::vector<T>& out) {
  if (v.is_null()) return;
  if (!v.is_array()) mismatch(path, "an array", v);
  // A list that is present replaces what `out` held; null returned earlier and leaves it alone.
  out.clear();
  out.reserve(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) {
    T item{};
    // Item 3 of "deployments" is read under the path "deployments[3]", and at the root under
    // "[3]". A null item normally becomes an empty record, so positions and count match the array.
    readInto(v[i], core::format("%s[%d]", path, i), item);
    out.push_back(std::move(item));
  }
}

template <class T>
void Fields::record(const char* key, T& out) const {
  if (const json* v = find(key)) readInto(*v, childPath(path_, key), out);
}

template <class T>
void Fields::record(const char* key, std::optional<T>& out) const {
  const json* v = find(key);
  if (v == nullptr) return;
  // Read into a local first, so the optional is set only after the whole record was read. An empty
  // object still sets it, while a missing or null key does not, so the two can be told apart.
  T item{};
  readInto(*v, childPath(path_, key), item);
  out = std::move(item);
}

template <class T>
void Fields::list(const char* key, std::vector<T>& out) const {
  if (const json* v = find(key)) readInto(*v, childPath(path_, key), out);
}

template <class T>
core::Status decodeInto(std::string_view raw, T& out) {
  TOVREL_TRY_ASSIGN(json doc, parseDocument(raw));
  try {
    // Built aside and moved into `out` at the end, so a failure halfway leaves the caller's record
    // untouched. Where the reader accepts null, `out` is overwritten with an empty record and does
    // not keep its old contents.
    T value{};
    readInto(doc, "", value);
    out = std::move(value);
    return {};
  } catch (const TypeMismatch& m) {
    return core::fail(m.text);
  } catch (const json::exception& e) {
    return core::fail(readableError(e));
  }
}

std::size_t skipSpace(std::string_view s, std::size_t i) {
  while (i < s.size() && isJSONSpace(s[i])) ++i;
  return i;
}

std::size_t stringEnd(std::string_view s, std::size_t i) {
  for (++i; i < s.size(); ++i) {
    if (s[i] == '\\') {
      ++i;
    } else if (s[i] == '"') {
      return i + 1;
    }
  }
  return s.size();
}

// The end of the value starting at `i`. Nesting is tracked with a counter,
// not recursion, so a deeply nested answer cannot exhaust the stack.
std::size_t valueEnd(std::string_view s, std::size_t i) {
  if (i >= s.size()) return s.size();
  if (s[i] == '"') return stringEnd(s, i);
  if (s[i] == '[' || s[i] == '{') {
    // The first character is an opening bracket, so the depth is 1 before a closing one can lower
    // it. Both kinds of bracket share the counter, which is enough for valid text. In
    // [1,{"a":"]"}],2 it goes 1, 2, 1, 0 and the result is 13, just before the comma.
    std::size_t depth = 0;
    while (i < s.size()) {
      char c = s[i];
      if (c == '"') {
        // Strings are jumped over whole, so brackets inside them are not counted.
        i = stringEnd(s, i);
        continue;
      }
      if (c == '[' || c == '{') {
        ++depth;
      } else if (c == ']' || c == '}') {
        if (--depth == 0) return i + 1;
      }
      ++i;
    }
    return s.size();
  }
  while (i < s.size() && s[i] != ',' && s[i] != ']' && s[i] != '}' && !isJSONSpace(s[i])) ++i;
  // Numbers, true, false and null have no closing mark of their own, so they end at a comma, a
  // closing bracket, white space or the end of the text.
  return i;
}

}  // namespace

core::Status validate(std::string_view text) {
  // The tree is built and dropped. As parseDocument repairs the text first, what is judged is the
  // repaired text, not the bytes as given.
  TOVREL_TRY(parseDocument(text));
  return {};
}

Kind kindOf(std::string_view raw) {
  std::size_t i = skipSpace(raw, 0);
  if (i >= raw.size()) return Kind::Invalid;
  switch (raw[i]) {
    case 'n':
      return Kind::Null;
    case 't':
    case 'f':
      return Kind::Bool;
    case '"':
      return Kind::String;
    case '[':
      return Kind::Array;
    case '{':
      return Kind::Object;
    // In valid text only a digit or a minus sign is left. Other characters land here too, which is
    // why the text must be validated beforehand.
    default:
      return Kind::Number;
  }
}

// The spans point into `raw`, so its storage must outlive them. The scan stops at the first
// character that does not fit and returns the members found so far.
std::vector<std::pair<std::string, std::string_view>> members(std::string_view raw) {
  std::vector<std::pair<std::string, std::string_view>> out;
  std::size_t i = skipSpace(raw, 0);
  if (i >= raw.size() || raw[i] != '{') return out;
  ++i;
  while (true) {
    i = skipSpace(raw, i);
    // Ends the loop for an empty object, where the closing brace stands in place of a key.
    if (i >= raw.size() || raw[i] != '"') break;
    std::size_t keyEnd = stringEnd(raw, i);
    // Keys are compared by callers as decoded text, so a key written with escapes matches its
    // plain spelling.
    std::string key = decodeString(raw.substr(i, keyEnd - i));
    i = skipSpace(raw, keyEnd);
    if (i >= raw.size() || raw[i] != ':') break;
    i = skipSpace(raw, i + 1);
    std::size_t end = valueEnd(raw, i);
    // The space around a value is dropped but the space within it is kept: {"a": [1, 2] } gives
    // the span [1, 2].
    out.emplace_back(std::move(key), raw.substr(i, end - i));
    i = skipSpace(raw, end);
    if (i >= raw.size() || raw[i] != ',') break;
    ++i;
  }
  return out;
}

std::vector<std::string_view> elements(std::string_view raw) {
  std::vector<std::string_view> out;
  std::size_t i = skipSpace(raw, 0);
  if (i >= raw.size() || raw[i] != '[') return out;
  i = skipSpace(raw, i + 1);
  // Without this an empty array would yield one empty span, because the loop pushes before it
  // looks for a comma.
  if (i < raw.size() && raw[i] == ']') return out;
  while (i < raw.size()) {
    std::size_t end = valueEnd(raw, i);
    out.push_back(raw.substr(i, end - i));
    i = skipSpace(raw, end);
    if (i >= raw.size() || raw[i] != ',') break;
    i = skipSpace(raw, i + 1);
  }
  return out;
}

std::string decodeString(std::string_view raw) {
  std::string_view token = raw.substr(skipSpace(raw, 0));
  while (!token.empty() && isJSONSpace(token.back())) token.remove_suffix(1);
  // Without a backslash the text is what stands between the quotes, and no parse is needed. The
  // first and last characters are dropped unseen, so the caller must pass a string value.
  if (token.size() >= 2 && token.find('\\') == std::string_view::npos)
    return std::string(token.substr(1, token.size() - 2));
  try {
    json v = json::parse(token.begin(), token.end());
    if (v.is_string()) return v.get<std::string>();
  } catch (const json::exception&) {
  }
  // Reached when the token does not parse as a string; it is then returned as written, quotes
  // included.
  return std::string(token);
}

// Each record type that can be decoded from outside needs its own line here and a declaration in
// the header, since decodeInto is a template private to this file.
core::Status decode(std::string_view raw, LoginResponse& out) { return decodeInto(raw, out); }
core::Status decode(std::string_view raw, std::vector<Workspace>& out) { return decodeInto(raw, out); }
core::Status decode(std::string_view raw, Workspace& out) { return decodeInto(raw, out); }
core::Status decode(std::string_view raw, Catalog& out) { return decodeInto(raw, out); }
core::Status decode(std::string_view raw, SiteInfo& out) { return decodeInto(raw, out); }
core::Status decode(std::string_view raw, DeploymentStatus& out) { return decodeInto(raw, out); }
core::Status decode(std::string_view raw, DeploymentsListResponse& out) { return decodeInto(raw, out); }
core::Status decode(std::string_view raw, DeployResponse& out) { return decodeInto(raw, out); }

core::Result<bool> decodeGitMergeFlag(std::string_view raw) {
  TOVREL_TRY_ASSIGN(json doc, parseDocument(raw));
  try {
    bool state = false;
    const std::string root;
    // For a null document the flag is not looked up and `state` stays false, the same result as
    // for a missing or null key.
    if (openObject(doc, root)) Fields(doc, root).flag("git_merge", state);
    return state;
  } catch (const TypeMismatch& m) {
    return core::fail(m.text);
  }
}

core::Result<FailureBody> parseFailureBody(std::string_view rawBody) {
  const std::string body = lenientText(rawBody);
  TOVREL_TRY_ASSIGN(json doc, parseDocument(body));
  if (!doc.is_object()) return core::fail(core::format("expected an object, got %s", describe(doc)));
  FailureBody out;
  try {
    const std::string root;
    Fields f(doc, root);
    // Read only for its type check: a body whose "status" is not an integer fails, although the
    // number itself is dropped.
    std::int64_t ignoredStatus = 0;
    f.text("message", out.message);
    f.text("message_code", out.messageCode);
    f.integer("status", ignoredStatus);
  } catch (const TypeMismatch& m) {
    return core::fail(m.text);
  }
  // Scanned only after the parse succeeded, as members expects valid text. Cutting from the text
  // keeps numbers and key order as written. With duplicate keys the last one wins, and an explicit
  // null is stored as the text "null", not as empty.
  for (const auto& [key, value] : members(body)) {
    if (key == "errors") out.errors = std::string(value);
  }
  return out;
}

core::Result<std::string> encodeLoginBody(std::string_view email, std::string_view password) {
  try {
    // ordered_json writes keys in the order they were added, where plain json would sort them by
    // name.
    nlohmann::ordered_json body;
    body["email"] = std::string(email);
    body["password"] = std::string(password);
    // dump() throws on text that is not valid UTF-8, and the catch turns that into a failure. The
    // text is not repaired as answers are, because a replaced byte would send a different
    // password.
    return body.dump();
  } catch (const json::exception& e) {
    return core::fail(readableError(e));
  }
}

core::Result<APIResponse> parseEnvelope(std::string_view rawBody) {
  // The raw "data" and "errors" texts are cut from the readable body, so the
  // records decoded from them later see the same text the envelope did.
  const std::string body = lenientText(rawBody);
  // parseDocument repairs the text again, but no lone surrogate escapes are left to replace, so
  // tree and spans agree.
  TOVREL_TRY_ASSIGN(json doc, parseDocument(body));
  if (!doc.is_object()) return core::fail(core::format("expected an object, got %s", describe(doc)));
  APIResponse out;
  try {
    const std::string root;
    Fields f(doc, root);
    f.text("message", out.Message);
    f.integer("status", out.Status);
  } catch (const TypeMismatch& m) {
    return core::fail(m.text);
  }
  for (const auto& [key, value] : members(body)) {
    if (key == "data") {
      // Copied because the span points into `body`, which ends with this call. A null is kept as
      // the text "null", which the record decoder then interprets.
      out.Data = std::string(value);
    } else if (key == "errors") {
      out.Errors = std::string(value);
    }
  }
  return out;
}

}  // namespace jsoncodec
}  // namespace tovrel::api
