/*
 * Gathers what ApplyOptions hands over into a map keyed by property number, so a test can compare
 * it whole against an expected map. The provider defaults to MySQL and is passed through
 * unchanged.
 */
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "data_access/provider/options.h"
#include "platform/text.h"

namespace test_support {

// What ApplyOptions handed over, by property number; a property handed twice is a failure.
inline std::map<int, data_access::TPropValue> Applied(const data_access::TOptionsList& options,
                                                      unsigned target,
                                                      const std::vector<platform::String>& lines,
                                                      platform::StringView provider = u"MySQL") {
    std::map<int, data_access::TPropValue> props;
    data_access::ApplyOptions(options, target, provider, lines,
                              [&](int prop, const data_access::TPropValue& value) {
                                  // emplace returns false when the number is already held, which
                                  // keeps the first value; the failure is recorded and the run
                                  // goes on.
                                  EXPECT_TRUE(props.emplace(prop, value).second)
                                      << "property " << prop << " handed twice";
                              });
    return props;
}

}  // namespace test_support
