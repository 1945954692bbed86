/*
 * The rows of an activity's details: one EventDetailsFileItem per path the
 * commit touched, in the order added files, deleted files, modified files,
 * added folders, deleted folders, then files with a new name.
 *
 *     EventDetailsListModel model(event);
 *     model.setCommitDetails(details);         // replaces every row
 *     auto *row = model.fileItemAt(index);     // kind(), path(), oldPath()
 *
 * Each kind has its colour and icon-font sign; deleted entries cannot be
 * opened (canOpen). GUI thread.
 */
#ifndef TV_CLIENT_EVENT_DETAILS_MODEL_H
#define TV_CLIENT_EVENT_DETAILS_MODEL_H

#include "activity-requests.h"

#include <QColor>
#include <QStandardItem>
#include <QStandardItemModel>

enum EventDetailsKind {
    FileAdded = 0,
    FileDeleted = 1,
    FileModified = 2,
    FileRenamed = 3,
    DirAdded = 4,
    DirDeleted = 5,
};

// The kind's colour and icon-font code point.
QColor eventDetailsColor(int kind);
int eventDetailsGlyph(int kind);
// Whether an entry of the kind still exists to be opened.
bool eventDetailsCanOpen(int kind);

class EventDetailsFileItem : public QStandardItem
{
public:
    // `oldPath` only for FileRenamed.
    EventDetailsFileItem(const QString &path, int kind, const QString &oldPath = QString());

    // Display and tool tip: the path; decoration: the folder or file-type
    // icon.
    QVariant data(int role) const override;

    const QString &path() const { return m_path; }
    const QString &oldPath() const { return m_oldPath; }
    int kind() const { return m_kind; }

private:
    QString m_path;
    int m_kind;
    QString m_oldPath;
};

class EventDetailsListModel : public QStandardItemModel
{
    Q_OBJECT

public:
    explicit EventDetailsListModel(const LumvEvent &event, QObject *parent = nullptr);

    void setCommitDetails(const CommitDetails &details);
    const CommitDetails &commitDetails() const { return m_details; }

    // The row item of `index`; null outside.
    EventDetailsFileItem *fileItemAt(const QModelIndex &index) const;

private:
    LumvEvent m_event;
    CommitDetails m_details;
};

#endif
