#include "user-prompts.h"

#include "registered-interface.h"

void UserPrompts::showWarningBox(const QString &text)
{
    qWarning("%s", qUtf8Printable(text));
}

bool UserPrompts::runReloginDialog(const Account &)
{
    return false;
}

void UserPrompts::runSignInDialog() { }

namespace {
RegisteredInterface<UserPrompts> g_prompts;
} // namespace

UserPrompts *userPrompts()
{
    return g_prompts.get();
}

void setUserPrompts(UserPrompts *prompts)
{
    g_prompts.set(prompts);
}
