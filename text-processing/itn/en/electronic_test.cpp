#include <gtest/gtest.h>

#include "text-processing/itn/en/class_cases.h"
#include "text-processing/itn/en/electronic.h"

namespace dravo::text_processing::itn::en {
namespace {

using testing::expect_cases;
using testing::kDeclined;

TEST(ElectronicClass, WritesAddresses) {
  expect_cases(electronic::parse,
               {
                   // e-mail addresses
                   {"alpha dot beta at gamma dot delta", "alpha.beta@gamma.delta"},
                   {"alpha underscore beta at gamma dot delta", "alpha_beta@gamma.delta"},
                   {"j beta at gamma dot delta", "jbeta@gamma.delta"},
                   {"alpha at gamma dot delta dot epsilon", "alpha@gamma.delta.epsilon"},
                   {"alpha dash beta at gamma dot delta", "alpha-beta@gamma.delta"},
                   {"alpha two at gamma dot delta", "alpha2@gamma.delta"},
                   {"alpha oh at gamma dot delta", "alpha0@gamma.delta"},
                   {"dot alpha at gamma dot delta", "dot alpha@gamma.delta"},
                   {"alpha at gamma dot delta for me", "alpha@gamma.delta for me"},
                   {"alpha at gamma dot oh", "alpha@gamma.0"},
                   {"alpha at x box dot com", "alpha@xbox.com"},
                   {"alpha at home", kDeclined},
                   // web addresses
                   {"h t t p s colon slash slash gamma dot delta slash alpha", "https://gamma.delta/alpha"},
                   {"h t t p colon slash slash", "http://"},
                   {"http colon slash slash gamma dot delta", "http://gamma.delta"},
                   {"w w w dot gamma dot delta", "www.gamma.delta"},
                   {"www dot gamma dot delta", "www.gamma.delta"},
                   {"w w w . gamma dot delta", "www.gamma.delta"},
                   // dotted names
                   {"gamma dot delta", "gamma.delta"},
                   {"my site is gamma dot delta", kDeclined},
                   {"gamma dot o", "gamma.o"},
                   {"hello world", kDeclined},
                   // lowercasing changes byte lengths before the cut: the cut stays on a boundary
                   {"\xC4\xB0lker at gamma dot delta", "\xC4\xB0lker@gamma.delta"},
               });
}

}  // namespace
}  // namespace dravo::text_processing::itn::en
