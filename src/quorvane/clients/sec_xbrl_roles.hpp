#pragma once
// The role that holds a statement.
#include <optional>
#include <string>

#include "quorvane/clients/sec_xbrl_model.hpp"

namespace quorvane::clients::sec::xbrlread {

// The role URI of the statement, by the roles' definitions (or, lacking a schema, their URIs);
// parenthetical, detail and policy roles never count. None without a presentation of it.
std::optional<std::string> statementRole(const XbrlDocument::Impl& doc, StatementKind kind);

}  // namespace quorvane::clients::sec::xbrlread
