/*
 * Pins how a status sorts error codes into categories and how it prints itself. Each row of a
 * table of codes becomes a test of its own, which checks the category, the kept code and ok()
 * together. A separate test fixes the exact text, so a change of wording must be made there too.
 */
#include "platform/status.h"

#include <gtest/gtest.h>

namespace wanmeter::platform {
namespace {

struct CategoryCase {
  ErrorCode code;
  StatusCategory category;
};

class StatusCategoryTest : public ::testing::TestWithParam<CategoryCase> {};

// Goal: every code that the load and save rules branch on lands in the
// category they branch on, and the code itself survives unchanged.
TEST_P(StatusCategoryTest, CodeKeepsItsCategoryAndValue) {
  // The 17 is the second, system code. It must not sway the result: even the success row, built
  // with it, has to stay ok.
  const Status status(GetParam().code, 17);
  EXPECT_EQ(status.category(), GetParam().category);
  EXPECT_EQ(status.code(), GetParam().code);
  EXPECT_EQ(status.ok(), GetParam().code == kErrorSuccess);
}

// Several codes may share a category, and the last two rows show codes that fall into kOther. A
// code that moves to another category needs its row changed here.
INSTANTIATE_TEST_SUITE_P(
    Codes, StatusCategoryTest,
    ::testing::Values(CategoryCase{kErrorSuccess, StatusCategory::kOk},
                      CategoryCase{kErrorFileNotFound, StatusCategory::kNotFound},
                      CategoryCase{kErrorPathNotFound, StatusCategory::kNotFound},
                      CategoryCase{kErrorSharingViolation, StatusCategory::kBusy},
                      CategoryCase{kErrorLockViolation, StatusCategory::kBusy},
                      CategoryCase{kErrorBadLength, StatusCategory::kDamaged},
                      CategoryCase{kErrorBadFormat, StatusCategory::kDamaged},
                      CategoryCase{kErrorInvalidData, StatusCategory::kDamaged},
                      CategoryCase{kErrorNotEnoughMemory, StatusCategory::kNoMemory},
                      CategoryCase{kErrorOutOfMemory, StatusCategory::kNoMemory},
                      CategoryCase{kErrorInsufficientBuffer, StatusCategory::kBufferTooSmall},
                      CategoryCase{kErrorBufferTooSmall, StatusCategory::kBufferTooSmall},
                      CategoryCase{kErrorAccessDenied, StatusCategory::kOther},
                      CategoryCase{kErrorDiskFull, StatusCategory::kOther}));

TEST(StatusTest, MessageNamesTheCategoryAndBothCodes) {
  EXPECT_EQ(Status().ToString(), "ok");
  EXPECT_EQ(Status(kErrorSharingViolation, 11).ToString(), "held by another process (error 32, system 11)");
  // Without a second code the system part is left out of the text.
  EXPECT_EQ(Status(kErrorBadFormat).ToString(), "damaged (error 11)");
}

}  // namespace
}  // namespace wanmeter::platform
