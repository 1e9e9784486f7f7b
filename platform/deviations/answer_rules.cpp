// Matching a call against the result rules of a device's deviations.
#include "platform/deviations/answer_rules.h"

namespace mmdev {
namespace {

// A condition that is set holds only when the call has the same fact.
template <class T>
bool holds(const std::optional<T>& wanted, const std::optional<T>& actual) {
    return !wanted || (actual && *actual == *wanted);
}

bool matches(const ResultRule& rule, const CallFacts& call) {
    if (rule.operation != call.operation) return false;
    if (rule.null_record && *rule.null_record != call.null_record) return false;
    if (rule.flags_all && !(call.flags && (*call.flags & *rule.flags_all) == *rule.flags_all))
        return false;
    if (rule.formats_any && !(call.format_bit && (*call.format_bit & *rule.formats_any)))
        return false;
    return holds(rule.size, call.size) && holds(rule.flags, call.flags) &&
           holds(rule.format_tag, call.format_tag) &&
           holds(rule.samples_per_sec, call.samples_per_sec) &&
           holds(rule.bits_per_sample, call.bits_per_sample) &&
           holds(rule.channels, call.channels) && holds(rule.message, call.message);
}

}  // namespace

std::optional<MMRESULT> match_result_rule(const std::vector<ResultRule>& rules,
                                          const CallFacts& call) {
    for (const ResultRule& rule : rules)
        if (matches(rule, call)) return rule.result;
    return std::nullopt;
}

}  // namespace mmdev
