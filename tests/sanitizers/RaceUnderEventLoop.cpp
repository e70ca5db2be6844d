// A data race of our own between a worker std::thread and a lambda that Qt's event loop runs:
// nothing orders the two writes of `shared`. The lambda's stack runs through Qt Core (the
// event loop and its queued call), so a suppression that names Qt's frames too broadly hides
// the race. Ends with 0 unless the sanitizer reports it (its exit code then).

#include <QCoreApplication>
#include <QTimer>

#include <thread>

namespace {

int shared = 0;  // deliberately unguarded

[[gnu::noinline]] void WorkerWrites() { shared = 1; }
[[gnu::noinline]] void TimerLambdaWrites() { shared = 2; }

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    std::thread worker(WorkerWrites);
    QTimer::singleShot(0, &app, [&app] {
        TimerLambdaWrites();
        app.quit();
    });
    const int result = app.exec();
    worker.join();
    return shared == 0 ? 1 : result;
}
