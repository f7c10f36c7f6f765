// keys/settings_question.cpp: the yes/no question's answers.
#include "keys/settings_question.h"

namespace quarnel::keys {

QuestionAnswer settings_question_answer(bool& yes_highlighted, const console::KeyEvent& key)
{
    using console::KeyTag;
    const KeyTag tag = key.code.tag();
    // Only the tag is compared here, so modifiers don't matter: Ctrl+Left flips the highlight too.
    if (tag == KeyTag::Tab || tag == KeyTag::Left || tag == KeyTag::Right) {
        yes_highlighted = !yes_highlighted;
        return QuestionAnswer::Keep;
    }
    // Shift is accepted because a capital Y can arrive with it. Ctrl+Y and Alt+Y don't count as
    // typed and so answer no.
    const bool typed_y = tag == KeyTag::Char && (key.mods == console::MOD_NONE || key.mods == console::MOD_SHIFT) &&
                         (key.code.ch() == U'y' || key.code.ch() == U'Y');
    if (key.is_ctrl(U'x') || typed_y || (key.is_plain(KeyTag::Enter) && yes_highlighted))
        return QuestionAnswer::Yes;
    return QuestionAnswer::No;
}

} // namespace quarnel::keys
