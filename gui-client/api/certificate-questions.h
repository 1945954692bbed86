/*
 * CertificateQuestions: what the certificate trust decision (api) needs of
 * the application shell: two modal questions to the user. The shell
 * implements it with its message box and the certificate-change dialog and
 * registers it at start-up; until then every question is answered "no".
 *
 *     class ShellCertificateQuestions : public CertificateQuestions { ... };
 *     ShellCertificateQuestions questions;
 *     setCertificateQuestions(&questions);
 *
 * Both are called on the GUI thread from the event loop (never from inside
 * a network reply's signal) and may run a nested event loop.
 */
#ifndef TV_CLIENT_CERTIFICATE_QUESTIONS_H
#define TV_CLIENT_CERTIFICATE_QUESTIONS_H

#include <QSslCertificate>
#include <QString>
#include <QUrl>

class CertificateQuestions
{
public:
    enum ChangeAnswer {
        Rejected,
        Accepted, // go on this time only
        AcceptedAndRemembered, // go on, and trust the new certificate from now on
    };

    virtual ~CertificateQuestions() = default;

    // A server's certificate is not trusted and none was accepted for it:
    // a modal question box (brand as title, `question` as its text,
    // `details` as its detailed text, "Yes" and "No" with No the default,
    // parented to the main window). True for Yes. The default: false.
    virtual bool askToTrustCertificate(const QString &question, const QString &details);

    // The server at `url` presents `current` although `previous` was
    // accepted for it: the certificate-change dialog (SslConfirmDialog with
    // the main window as parent) run modally. The default: Rejected.
    virtual ChangeAnswer confirmChangedCertificate(const QUrl &url, const QSslCertificate &current,
                                                   const QSslCertificate &previous);
};

// Never null: one that answers "no" until one is registered.
CertificateQuestions *certificateQuestions();
// Registered once at start-up (null puts the default back); the object must
// outlive every caller.
void setCertificateQuestions(CertificateQuestions *questions);

#endif
