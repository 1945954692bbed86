// Watches the screen of an X server ($DISPLAY) for a colour, for the
// extension's steady-cost row (bench_ext_idle.py), which times an emblem
// from the command that changes it to its picture on the screen:
//
//     bench-colour-watch RRGGBB MIN SECONDS [BEFORE.png AFTER.png]
//
// Grabs the screen once and prints "before N", N being the pixels of the
// colour (each channel within a few steps: the emblem's disc is drawn
// smooth at its edge), and saves that grab as BEFORE.png. Then waits for a
// line on its input; from the moment it came, grabs the screen again and
// again until at least MIN pixels have the colour, prints "after MS" (the
// milliseconds since the line came, to the end of that grab) and saves the
// grab as AFTER.png; prints "never" when SECONDS pass first. Exit status 0,
// or 2 on a usage error.
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QThread>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

namespace {

int pixelsOf (const QImage &shot, QRgb colour)
{
    const QImage image = shot.convertToFormat (QImage::Format_RGB32);
    int count = 0;
    for (int y = 0; y < image.height (); ++y) {
        const QRgb *line = reinterpret_cast<const QRgb *> (image.constScanLine (y));
        for (int x = 0; x < image.width (); ++x)
            if (std::abs (qRed (line[x]) - qRed (colour)) +
                    std::abs (qGreen (line[x]) - qGreen (colour)) +
                    std::abs (qBlue (line[x]) - qBlue (colour)) <
                40)
                ++count;
    }
    return count;
}

QImage grab ()
{
    return QGuiApplication::primaryScreen ()->grabWindow (0).toImage ();
}

} // namespace

int main (int argc, char *argv[])
{
    qputenv ("QT_QPA_PLATFORM", "xcb");
    QGuiApplication app (argc, argv);
    bool ok = false;
    const QRgb colour = argc >= 4 ? QByteArray (argv[1]).toUInt (&ok, 16) : 0;
    if (!ok || !QGuiApplication::primaryScreen ()) {
        std::fprintf (stderr,
                      "usage: %s RRGGBB MIN SECONDS [BEFORE.png AFTER.png] (with an X server in "
                      "$DISPLAY)\n",
                      argv[0]);
        return 2;
    }
    const int wanted = std::atoi (argv[2]);
    const int seconds = std::atoi (argv[3]);
    const QString before = argc > 5 ? QString::fromLocal8Bit (argv[4]) : QString ();
    const QString after = argc > 5 ? QString::fromLocal8Bit (argv[5]) : QString ();

    const QImage first = grab ();
    if (!before.isEmpty ())
        first.save (before, "PNG");
    std::printf ("before %d\n", pixelsOf (first, colour));
    std::fflush (stdout);
    std::string line;
    if (!std::getline (std::cin, line))
        return 0;
    QElapsedTimer since;
    since.start ();
    while (since.elapsed () < seconds * 1000) {
        const QImage shot = grab ();
        if (pixelsOf (shot, colour) >= wanted) {
            std::printf ("after %lld\n", static_cast<long long> (since.elapsed ()));
            std::fflush (stdout);
            if (!after.isEmpty ())
                shot.save (after, "PNG");
            return 0;
        }
        QThread::msleep (20);
    }
    std::printf ("never\n");
    return 0;
}
