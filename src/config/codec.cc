#include "config/codec.h"

#include <initializer_list>
#include <nlohmann/json.hpp>
#include <string_view>
#include <vector>

#include "config/project.h"
#include "core/format.h"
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

// Invalid UTF-8 would make the parser reject the whole file; a stray byte in
// a label should not cost the user their link, so it reads as U+FFFD.
std::string replaceInvalidUTF8(const std::string& bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    std::size_t n = core::utf8SequenceLength(std::string_view(bytes).substr(pos));
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      pos += 1;
    } else {
      out.append(bytes, pos, n);
      pos += n;
    }
  }
  return out;
}

core::Result<Json> parse(const std::string& bytes) {
  try {
    return Json::parse(replaceInvalidUTF8(bytes));
  } catch (const Json::exception& e) {
    // The parser's message without its "[json.exception.parse_error.101] " tag.
    std::string_view text = e.what();
    if (!text.empty() && text.front() == '[') {
      if (auto end = text.find("] "); end != std::string_view::npos) text.remove_prefix(end + 2);
    }
    return core::fail(std::string(text));
  } catch (const std::exception& e) {
    return core::fail(e.what());
  }
}

std::string kindOf(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::object:
      return "an object";
    case Json::value_t::array:
      return "an array";
    case Json::value_t::string:
      return "a string";
    case Json::value_t::boolean:
      return "a boolean";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      return "a number";
    default:
      return value.type_name();
  }
}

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
  static constexpr char kHex[] = "0123456789abcdef";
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
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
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

}  // namespace codec

std::string EncodeProjectConfig(const ProjectConfig& link) {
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

core::Result<ProjectConfig> DecodeProjectConfig(const std::string& bytes) {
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

}  // namespace tovrel::config
