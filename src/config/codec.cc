#include "config/codec.h"

#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "config/project.h"
#include "core/format.h"
#include "core/json_text.h"
#include "core/text.h"

namespace tovrel::config {
namespace {

// Document order is kept so that, among keys differing only in letter case,
// the last one written wins, as a reader going through the file would see it.
using Json = nlohmann::ordered_json;

// ---- Writing ---------------------------------------------------------------

// One key of an object being written; `value` is already encoded JSON.
struct Member {
  std::string key;
  std::string value;
};

// The two-space indented form: one key per line, ": " after each key, "{}"
// for an empty object, no line break after the closing brace. `level` is the
// nesting depth of the object itself.
std::string encodeObject(const std::vector<Member>& members, int level) {
  if (members.empty()) return "{}";
  std::string inner(static_cast<std::size_t>(2 * (level + 1)), ' ');
  std::string out = "{\n";
  for (std::size_t i = 0; i < members.size(); ++i) {
    out += inner;
    out += codec::quoteJSON(members[i].key);
    out += ": ";
    out += members[i].value;
    if (i + 1 < members.size()) out += ',';
    out += '\n';
  }
  out.append(static_cast<std::size_t>(2 * level), ' ');
  out += '}';
  return out;
}

void addText(std::vector<Member>& members, const char* key, const std::string& value) {
  members.push_back({key, codec::quoteJSON(value)});
}

void addTextIfSet(std::vector<Member>& members, const char* key, const std::string& value) {
  if (!value.empty()) addText(members, key, value);
}

// ---- Reading ---------------------------------------------------------------

// Builds the same document as Json::parse — members in written order, a
// repeated key keeping its first place and its last value — in linear time.
// The library's ordered object looks every new key up by a scan of the keys
// before it, so a link with n sites cost n²/2 string comparisons to read
// (300,000 sites did not finish); objects past a few keys get a hash index
// while they are being read instead.
class OrderedDocumentBuilder {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  bool null() { return place(Json(nullptr)); }
  bool boolean(bool value) { return place(Json(value)); }
  bool number_integer(number_integer_t value) { return place(Json(value)); }
  bool number_unsigned(number_unsigned_t value) { return place(Json(value)); }
  bool number_float(number_float_t value, const string_t&) { return place(Json(value)); }
  bool string(string_t& value) { return place(Json(std::move(value))); }
  bool binary(binary_t& value) { return place(Json::binary(std::move(value))); }

  bool start_object(std::size_t) { return open(Json::object()); }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_array() { return close(); }

  bool key(string_t& name) {
    Open& top = open_.back();
    auto& members = static_cast<Members&>(top.node->get_ref<Json::object_t&>());
    if (auto at = top.find(name, members)) {
      slot_ = &members[*at].second;
    } else {
      top.add(name, members.size());
      members.emplace_back(std::move(name), nullptr);
      slot_ = &members.back().second;
    }
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    error_ = e.what();
    return false;
  }

  Json& document() { return document_; }
  const std::string& error() const { return error_; }

 private:
  // The ordered object's storage: a vector of key-value pairs.
  using Members = Json::object_t::Container;
  static constexpr std::size_t kIndexFrom = 16;

  struct Open {
    Json* node;
    std::unordered_map<std::string, std::size_t> index;  // built once the object is large

    std::optional<std::size_t> find(const std::string& name, const Members& members) {
      if (members.size() < kIndexFrom) {
        for (std::size_t i = 0; i < members.size(); ++i) {
          if (members[i].first == name) return i;
        }
        return std::nullopt;
      }
      if (index.empty()) {
        for (std::size_t i = 0; i < members.size(); ++i) index.emplace(members[i].first, i);
      }
      auto it = index.find(name);
      if (it == index.end()) return std::nullopt;
      return it->second;
    }

    void add(const std::string& name, std::size_t at) {
      if (!index.empty()) index.emplace(name, at);
    }
  };

  // Puts a finished value where the parser is: the document itself, the next
  // element of an array, or the member whose key was just read.
  Json* put(Json&& value) {
    if (open_.empty()) {
      document_ = std::move(value);
      return &document_;
    }
    Json* parent = open_.back().node;
    if (parent->is_array()) {
      auto& items = parent->get_ref<Json::array_t&>();
      items.push_back(std::move(value));
      return &items.back();
    }
    *slot_ = std::move(value);
    return slot_;
  }

  bool place(Json&& value) {
    put(std::move(value));
    return true;
  }

  bool open(Json&& container) {
    open_.push_back({put(std::move(container)), {}});
    return true;
  }

  bool close() {
    open_.pop_back();
    return true;
  }

  Json document_;
  std::vector<Open> open_;
  Json* slot_ = nullptr;
  std::string error_;
};

core::Result<Json> parse(const std::string& bytes) {
  // Invalid UTF-8 would make the parser reject the whole file; a stray byte
  // in a label should not cost the user their link, so it reads as U+FFFD.
  const std::string text = core::replaceInvalidUTF8(bytes);
  OrderedDocumentBuilder builder;
  bool parsed = false;
  std::string failure;
  try {
    parsed = Json::sax_parse(text, &builder);
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (parsed) return std::move(builder.document());
  if (failure.empty()) failure = builder.error();
  return core::fail(core::readableJsonError(failure));
}

std::string_view kindOf(const Json& value) { return core::jsonTypePhrase(value.type_name()); }

// The value of the key matching `key`: the exact spelling if present,
// otherwise the last key equal to it without regard to letter case.
const Json* findMember(const Json& object, std::string_view key) {
  if (auto it = object.find(std::string(key)); it != object.end()) return &*it;
  const Json* found = nullptr;
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (core::equalFold(it.key(), key)) found = &it.value();
  }
  return found;
}

struct TextField {
  const char* key;
  std::string* target;
};

// Fills text fields from an object; null and missing keys leave a field as it
// is. `where` names the enclosing record in error texts ("" or " of site ...").
core::Status readTextFields(const Json& object, std::initializer_list<TextField> fields, const std::string& where) {
  for (const TextField& field : fields) {
    const Json* value = findMember(object, field.key);
    if (value == nullptr || value->is_null()) continue;
    if (!value->is_string()) {
      return core::fail(
          core::format("invalid value for %q%s: expected a string, got %s", field.key, where, kindOf(*value)));
    }
    *field.target = value->get<std::string>();
  }
  return {};
}

// The whole document must be an object; a bare null reads as an empty record.
core::Result<Json> parseObject(const std::string& bytes) {
  TOVREL_TRY_ASSIGN(Json doc, parse(bytes));
  if (doc.is_null()) return Json::object();
  if (!doc.is_object()) return core::fail(core::format("expected a JSON object, got %s", kindOf(doc)));
  return doc;
}

}  // namespace

namespace codec {

std::string quoteJSON(const std::string& text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  std::size_t pos = 0;
  while (pos < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[pos]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        default:
          if (c < 0x20 || c == '<' || c == '>' || c == '&') {
            out += "\\u00";
            out += core::hexDigits(std::string(1, static_cast<char>(c)));
          } else {
            out += static_cast<char>(c);
          }
      }
      ++pos;
      continue;
    }
    std::size_t n = core::utf8SequenceLength(std::string_view(text).substr(pos));
    if (n == 0) {
      out += "\\ufffd";
      ++pos;
      continue;
    }
    // U+2028 and U+2029 end lines in JavaScript; escaped so the text can be
    // embedded in a script.
    std::string_view seq = std::string_view(text).substr(pos, n);
    if (seq == "\xE2\x80\xA8")
      out += "\\u2028";
    else if (seq == "\xE2\x80\xA9")
      out += "\\u2029";
    else
      out.append(seq);
    pos += n;
  }
  out += '"';
  return out;
}

std::string encodeCredentials(const Credentials& creds) {
  std::vector<Member> members;
  addText(members, "token", creds.Token);
  addText(members, "email", creds.Email);
  addText(members, "name", creds.Name);
  addTextIfSet(members, "workspace_id", creds.WorkspaceID);
  addTextIfSet(members, "workspace_name", creds.WorkspaceName);
  addTextIfSet(members, "workspace_slug", creds.WorkspaceSlug);
  return encodeObject(members, 0);
}

core::Result<Credentials> decodeCredentials(const std::string& bytes) {
  TOVREL_TRY_ASSIGN(Json doc, parseObject(bytes));
  Credentials creds;
  TOVREL_TRY(readTextFields(doc,
                            {{"token", &creds.Token},
                             {"email", &creds.Email},
                             {"name", &creds.Name},
                             {"workspace_id", &creds.WorkspaceID},
                             {"workspace_name", &creds.WorkspaceName},
                             {"workspace_slug", &creds.WorkspaceSlug}},
                            ""));
  return creds;
}

std::string encodeGlobalConfig(const GlobalConfig& settings) {
  std::vector<Member> members;
  addTextIfSet(members, "api_url", settings.APIURL);
  return encodeObject(members, 0);
}

core::Result<GlobalConfig> decodeGlobalConfig(const std::string& bytes) {
  TOVREL_TRY_ASSIGN(Json doc, parseObject(bytes));
  GlobalConfig settings;
  TOVREL_TRY(readTextFields(doc, {{"api_url", &settings.APIURL}}, ""));
  return settings;
}

std::string encodeProjectLink(const ProjectConfig& link) {
  std::vector<Member> sites;
  for (const auto& [alias, site] : link.Sites) {
    std::vector<Member> fields;
    addText(fields, "site_id", site.ID);
    addText(fields, "domain", site.Domain);
    addTextIfSet(fields, "deploy_branch", site.DeployBranch);
    addTextIfSet(fields, "label", site.Label);
    addTextIfSet(fields, "workspace_id", site.WorkspaceID);
    addTextIfSet(fields, "workspace_name", site.WorkspaceName);
    sites.push_back({alias, encodeObject(fields, 2)});
  }
  std::vector<Member> members;
  addTextIfSet(members, "workspace_id", link.WorkspaceID);
  addText(members, "default", link.Default);
  members.push_back({"sites", encodeObject(sites, 1)});
  return encodeObject(members, 0);
}

core::Result<ProjectConfig> decodeProjectLink(const std::string& bytes) {
  TOVREL_TRY_ASSIGN(Json doc, parseObject(bytes));
  ProjectConfig link;
  TOVREL_TRY(readTextFields(doc, {{"workspace_id", &link.WorkspaceID}, {"default", &link.Default}}, ""));
  const Json* sites = findMember(doc, "sites");
  if (sites == nullptr || sites->is_null()) return link;
  if (!sites->is_object()) {
    return core::fail(core::format("invalid value for \"sites\": expected an object, got %s", kindOf(*sites)));
  }
  for (auto it = sites->begin(); it != sites->end(); ++it) {
    SiteConfig& site = link.Sites[it.key()];
    const Json& value = it.value();
    if (value.is_null()) continue;
    if (!value.is_object()) {
      return core::fail(core::format("invalid value for site %q: expected an object, got %s", it.key(), kindOf(value)));
    }
    TOVREL_TRY(readTextFields(value,
                              {{"site_id", &site.ID},
                               {"domain", &site.Domain},
                               {"deploy_branch", &site.DeployBranch},
                               {"label", &site.Label},
                               {"workspace_id", &site.WorkspaceID},
                               {"workspace_name", &site.WorkspaceName}},
                              core::format(" of site %q", it.key())));
  }
  return link;
}

}  // namespace codec
}  // namespace tovrel::config
