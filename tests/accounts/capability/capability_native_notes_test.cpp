// Every note the native catalog readers attach is one the capability store accepts, so a
// catalog that carries one can be committed.
#include <gtest/gtest.h>

#include "accounts/capability/validate.h"
#include "accounts/catalog/native/result.h"

namespace quarnel::accounts {
namespace {

TEST(NativeCatalogNotes, EveryReaderNoteIsAKnownStoreDiagnostic)
{
    for (const std::string_view note : {NOTE_MODEL_ABSENT, NOTE_DOCUMENT_INCOMPLETE, NOTE_CURSOR_IDS_ONLY,
                                        NOTE_DEFAULT_WITHOUT_OPTIONS, NOTE_TOP_PROVIDER, NOTE_ROUTING_SELECTION})
        EXPECT_TRUE(native_diagnostic_known({std::string(note)})) << note;
    EXPECT_FALSE(native_diagnostic_known({"a note nobody writes"}));
}

} // namespace
} // namespace quarnel::accounts
