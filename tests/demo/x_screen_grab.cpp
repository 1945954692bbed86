// Saves the whole screen of an X server ($DISPLAY) as a PNG once something
// is shown and the picture holds still, for checks of programs that run in
// a server of their own (scripts/tv_client_demo.py --smoke).
//
//     client-x-screen-grab OUT.png [SECONDS]
//
// Grabs every 250 ms until two grabs in a row are equal and not of one
// colour (a bare screen), at most SECONDS (default 30). Exit status 0 once
// saved, 1 when the screen never settled, 2 on a usage or save error.
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QThread>

#include <cstdio>

namespace {

bool oneColour (const QImage &image)
{
    const QRgb first = image.pixel (0, 0);
    for (int y = 0; y < image.height (); y += 4)
        for (int x = 0; x < image.width (); x += 4)
            if (image.pixel (x, y) != first)
                return false;
    return true;
}

} // namespace

int main (int argc, char *argv[])
{
    qputenv ("QT_QPA_PLATFORM", "xcb");
    QGuiApplication app (argc, argv);
    if (argc < 2 || !QGuiApplication::primaryScreen ()) {
        std::fprintf (stderr, "usage: %s OUT.png [SECONDS] (with an X server in $DISPLAY)\n",
                      argv[0]);
        return 2;
    }
    const int seconds = argc > 2 ? QByteArray (argv[2]).toInt () : 30;
    QDeadlineTimer deadline (seconds * 1000);
    QImage last;
    while (!deadline.hasExpired ()) {
        const QImage shot = QGuiApplication::primaryScreen ()->grabWindow (0).toImage ();
        if (!shot.isNull () && shot == last && !oneColour (shot)) {
            if (!shot.save (QString::fromLocal8Bit (argv[1]), "PNG")) {
                std::fprintf (stderr, "cannot save %s\n", argv[1]);
                return 2;
            }
            return 0;
        }
        last = shot;
        QThread::msleep (250);
    }
    std::fprintf (stderr, "the screen did not settle in %d s\n", seconds);
    return 1;
}
