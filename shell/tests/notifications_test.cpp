// The notification body goes out as plain text even to servers that read it as markup.
#include "services/notifications.hpp"

#include <gtest/gtest.h>

using namespace vellumcord;

TEST(NotificationMarkup, EveryMarkupCharacterIsWrittenAsAnEntity)
{
    struct Case {
        const char* text;
        const char* escaped;
    };
    const Case cases[] = {
        { "tap login on pixel-7", "tap login on pixel-7" },
        { "", "" },
        { "<b>tap</b> & \"go\"", "&lt;b&gt;tap&lt;/b&gt; &amp; &quot;go&quot;" },
        { "it's &amp; already", "it&apos;s &amp;amp; already" },
        { "<a href='x'>link</a>\nline two", "&lt;a href=&apos;x&apos;&gt;link&lt;/a&gt;\nline two" },
        { "überweisen → ✓", "überweisen → ✓" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(escapeNotificationMarkup(c.text), c.escaped) << c.text;
}
