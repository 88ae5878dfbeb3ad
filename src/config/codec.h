#pragma once

#include <string>

#include "config/config.h"
#include "config/project.h"
#include "core/error.h"

// The JSON form of the per-user records and of the project link (whose
// public form is project.h's EncodeProjectConfig / DecodeProjectConfig); all
// three share one encoder so their files look alike.
namespace tovrel::config::codec {

std::string encodeCredentials(const Credentials& creds);
core::Result<Credentials> decodeCredentials(const std::string& bytes);

std::string encodeProjectLink(const ProjectConfig& link);
core::Result<ProjectConfig> decodeProjectLink(const std::string& bytes);

std::string encodeGlobalConfig(const GlobalConfig& settings);
core::Result<GlobalConfig> decodeGlobalConfig(const std::string& bytes);

// A JSON string literal, quotes included, escaped for safe embedding in HTML
// and with invalid UTF-8 bytes replaced by \ufffd.
std::string quoteJSON(const std::string& text);

}  // namespace tovrel::config::codec
