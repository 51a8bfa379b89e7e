/*
 * Expands a named style token into declarations, depth first, so included tokens come before the
 * token's own. kMaxDepth bounds the recursion, and a per-call budget of kMaxExpansions counts
 * expanded tokens, which ends include cycles. Unknown names add nothing and spend no budget.
 */
#include "style/token.hpp"

namespace zelvo::style::token {

namespace {

void expand(std::string_view name, const TokenMap& tokens, uint32_t depth, uint32_t& budget,
            std::vector<parser::Declaration>& out) {
  if (depth >= kMaxDepth || budget == 0) return;
  const auto it = tokens.find(name);
  if (it == tokens.end()) return;
  --budget;
  for (const auto& include : it->second.includes) expand(include, tokens, depth + 1, budget, out);
  out.insert(out.end(), it->second.declarations.begin(), it->second.declarations.end());
}

}  // namespace

void resolve_into(std::string_view name, const TokenMap& tokens, uint32_t depth,
                  std::vector<parser::Declaration>& out) {
  uint32_t budget = kMaxExpansions;
  expand(name, tokens, depth, budget, out);
}

}  // namespace zelvo::style::token
