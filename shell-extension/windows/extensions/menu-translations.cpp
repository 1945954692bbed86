#include "menu-translations.h"

#include "../../platform/shell-api.h"

#include <mutex>

namespace lumivar {

namespace {

struct Row {
    const char *english;
    const char *zh;
    const char *de;
    const char *fr;
};

const Row kRows[] = {
    {"get share link", "获取共享链接", "Download-Link erstellen", "Créer lien de téléchargement"},
    {"get internal link", "获取内部链接", "Internen Link erstellen", "Créer lien interne"},
    {"lock this file", "锁定该文件", "Datei sperren", "Verrouiller le fichier"},
    {"unlock this file", "解锁该文件", "Datei entsperren", "Déverrouiller le fichier"},
    {"share to a user", "共享给其他用户", "Freigabe für Benutzer", "Partager avec un utilisateur"},
    {"share to a group", "共享给群组", "Freigabe für Gruppe", "Partager avec un groupe"},
    {"view file history", "查看文件历史", "Vorgängerversionen", "Versions précédentes"},
    // The German text ends in the one-character ellipsis, the French one in
    // three full stops.
    {"locked by ...", "显示文件锁定者", "Gesperrt durch \u2026", "Verrouillé par ..."},
    {"get upload link", "获取上传链接", "Upload-Link erstellen", "Créer lien d'envoi"},
};

// Never destroyed (a menu may be built on a thread of the host while the
// process's static objects go at exit); a map, once made, neither.
std::mutex &g_mutex = *new std::mutex;
const std::map<std::string, std::string> *g_map = nullptr;

} // namespace

std::map<std::string, std::string> menuTranslationsFor (const std::string &language)
{
    std::map<std::string, std::string> map;
    for (const Row &row : kRows) {
        const char *text = language == "zh"   ? row.zh
                           : language == "de" ? row.de
                           : language == "fr" ? row.fr
                                              : nullptr;
        if (!text)
            return {};
        map.emplace (row.english, text);
    }
    return map;
}

const std::map<std::string, std::string> &getMenuTranslations ()
{
    std::lock_guard<std::mutex> lock (g_mutex);
    if (!g_map)
        g_map = new const std::map<std::string, std::string> (
            menuTranslationsFor (shell::UserLanguageCode ()));
    return *g_map;
}

std::string menuText (const std::string &english)
{
    const std::map<std::string, std::string> &map = getMenuTranslations ();
    const auto found = map.find (english);
    return found == map.end () ? english : found->second;
}

void resetMenuTranslations ()
{
    std::lock_guard<std::mutex> lock (g_mutex);
    // The old map is left alive: a caller may still hold a reference.
    g_map = nullptr;
}

} // namespace lumivar
