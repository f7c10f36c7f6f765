// render/style_roles.cpp: the theme's roles copied into the set styled text is drawn with.
#include "render/style_roles.h"

namespace quarnel::render {

namespace {

// The fields in one order, so that copying and comparing cannot drift apart.
template <class Roles, class Visit>
void each_role(Roles& roles, Visit&& visit)
{
    visit(roles.heading, ThemeRole::Heading);
    visit(roles.code, ThemeRole::Code);
    visit(roles.prompt, ThemeRole::Prompt);
    visit(roles.error, ThemeRole::Error);
    visit(roles.dim, ThemeRole::Dim);
    visit(roles.added, ThemeRole::Added);
    visit(roles.removed, ThemeRole::Removed);
    visit(roles.warn, ThemeRole::Warn);
    visit(roles.keyword, ThemeRole::Keyword);
    visit(roles.literal, ThemeRole::Literal);
    visit(roles.comment, ThemeRole::Comment);
}

} // namespace

StyleRoles style_roles_from_theme(const Theme& theme)
{
    StyleRoles roles;
    each_role(roles, [&](std::string& field, ThemeRole role) { field = theme.role(role); });
    roles.reset = theme.reset;
    return roles;
}

bool style_roles_match(const StyleRoles& roles, const Theme& theme)
{
    bool same = roles.reset == theme.reset;
    each_role(roles, [&](const std::string& field, ThemeRole role) { same = same && field == theme.role(role); });
    return same;
}

} // namespace quarnel::render
