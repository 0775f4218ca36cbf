// A window whose review session plays into a test sink (tests/player/test_sink.h) and keeps its
// settings, marks and temporary files in a folder of the test's own: what the window shows and
// asks is tested at the speed of the test's clock, with no sound server.
#pragma once

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <string>

#include "session/review_session.h"
#include "tests/player/test_sink.h"
#include "ui/av_main.h"

namespace recplay::testing {

class TestWindow {
public:
    // At `folder` (bytes); settings and marks start empty unless `data` already holds them.
    explicit TestWindow(const std::string& folder, const QString& data = {}) {
        const QString place = data.isEmpty() ? data_.path() : data;
        auto sink = std::make_unique<test::TestSink>();
        sink_ = sink.get();
        ReviewSession::Places places;
        places.marksDatabase = QFile::encodeName(place + QStringLiteral("/marks.sqlite")).toStdString();
        places.settingsFile = place + QStringLiteral("/recplay.conf");
        places.temporaryFolder = QFile::encodeName(place).toStdString() + '/';
        form_ = std::make_unique<TForm1>(folder, std::make_unique<ReviewSession>(std::move(sink), std::move(places)));
        // A folder is listed in the background when that takes long (a loaded machine): the tests
        // begin with its rows in.
        listed_ = QTest::qWaitFor([&] { return !form_->ShellListView1->Listing(); }, 10000);
    }

    TForm1& form() { return *form_; }
    ReviewSession& session() { return form_->Session(); }
    test::TestSink& sink() { return *sink_; }
    QString DataFolder() const { return data_.path(); }
    // The folder's rows were in before the test began.
    bool Listed() const { return listed_; }

    // Moves the sink's clock by `milliseconds`, then lets the window hear of it.
    void Advance(int milliseconds) {
        sink_->Advance(milliseconds);
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }

    // Plays on until `milliseconds` of the recording have been heard.
    bool HearUpTo(qint64 milliseconds) {
        for (int i = 0; i < 100000 && session().Position() < milliseconds; ++i) {
            if (session().state() != ReviewSession::State::Playing)
                return false;
            Advance(10);
        }
        return session().Position() >= milliseconds;
    }

    // Waits until the session plays what it opened and has converted all of it, and, unless told,
    // until its marks are read.
    bool Playing(bool marksToo = true) {
        return QTest::qWaitFor([&] { return session().state() == ReviewSession::State::Playing; }, 10000) &&
               QTest::qWaitFor([&] { return !session().Converting(); }, 20000) &&
               (!marksToo || QTest::qWaitFor([&] { return session().MarksLoaded(); }, 20000));
    }

private:
    QTemporaryDir data_;
    test::TestSink* sink_;
    std::unique_ptr<TForm1> form_;
    bool listed_ = false;
};

}  // namespace recplay::testing
