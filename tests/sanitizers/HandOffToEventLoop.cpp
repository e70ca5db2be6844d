// Functors made on a worker thread and posted to the main thread's event loop with
// PostQueued: what the worker wrote into them (strings on the heap) is read by the event loop,
// ordered only by Qt's queue, whose lock the sanitizer does not see. The hand-off must not be
// reported, nor the way back: a functor the loop has run may be freed by the worker, when the
// loop is done with it before the worker's PostQueued has returned (the loop is kept busy with
// a stream of calls so that this happens). Ends with 0 unless the sanitizer reports (its exit
// code then).

#include <QCoreApplication>

#include <string>
#include <thread>
#include <vector>

#include "platform/ui/PostQueued.h"

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    constexpr int Calls = 3000;
    size_t read = 0;
    int arrived = 0;
    std::thread worker([&app, &read, &arrived] {
        for (int i = 0; i < Calls; ++i) {
            std::string text(200, static_cast<char>('a' + i % 26));
            std::vector<int> numbers(100, i);
            vcl::PostQueued(&app, [&app, &read, &arrived, text = std::move(text), numbers = std::move(numbers)] {
                read += text.size() + numbers.size();
                if (++arrived == Calls) app.quit();
            });
        }
    });
    const int result = app.exec();
    worker.join();
    return read == Calls * 300u ? result : 1;
}
