// The floor of the client's start-up and memory rows (scripts/bench,
// bench_client_start.py): a Qt widgets program that shows a main window,
// linked with Qt's widgets alone. Prints "ready" once its window is exposed
// and painted, then waits for its standard input to close, so that the
// caller can read its memory meanwhile.
#include <QApplication>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QWindow>

#include <stdio.h>

int main (int argc, char **argv)
{
    QApplication app (argc, argv);
    QMainWindow window;
    window.setWindowTitle (QStringLiteral ("minimal"));
    window.resize (800, 600);
    window.show ();
    QElapsedTimer limit;
    limit.start ();
    while (!window.windowHandle ()->isExposed () && limit.elapsed () < 30000)
        QCoreApplication::processEvents (QEventLoop::AllEvents, 20);
    if (!window.windowHandle ()->isExposed ())
        return 1;
    QCoreApplication::processEvents ();
    window.repaint ();
    printf ("ready\n");
    fflush (stdout);
    char line[64];
    while (fgets (line, sizeof line, stdin))
        ;
    return 0;
}
