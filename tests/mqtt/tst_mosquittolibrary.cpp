// The broker's client library, loaded when a bridge needs it: a library that is missing or is
// not the client library is told with what to install, nothing crashes.
#include "port/basics/Error.h"
#include "port/mqtt/MosquittoLibrary.h"

#include <QTest>
#include <string>

class TestMosquittoLibrary : public QObject
{
    Q_OBJECT
private slots:
    void refused_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("named"); // what the message must name besides the file
        QTest::newRow("missing") << "libvoltarix-no-such-client.so.1"
                                 << "cannot open shared object file";
        // A library that loads but is not the client library: its first missing function is said.
        QTest::newRow("not the client library") << "libm.so.6"
                                                << "mosquitto_lib_init";
    }
    void refused()
    {
        QFETCH(QString, fileName);
        QFETCH(QString, named);
        try {
            port::loadMosquittoLibrary(fileName.toStdString());
            QFAIL("a library that cannot serve as the client was taken");
        } catch (const port::Error& error) {
            QCOMPARE(error.code(), port::ExitCode::Failed);
            const QString message = QString::fromStdString(error.what());
            QVERIFY2(message.startsWith("cannot load the MQTT client library " + fileName + ": "),
                     qPrintable(message));
            QVERIFY2(message.contains(named), qPrintable(message));
            QCOMPARE(QString::fromStdString(error.fix()),
                     QStringLiteral("install the MQTT client library: sudo apt install libmosquitto1"));
        }
    }

    // Debian's client library, by the name the program loads it: every function found, and
    // working once initialised (its version, its words for an error).
    void installed()
    {
        const port::MosquittoLibrary& library = port::mosquittoLibrary();
        QCOMPARE(&library, &port::mosquittoLibrary());
        QCOMPARE(std::string(library.strerror(MOSQ_ERR_NOMEM)), std::string("Out of memory."));
        QCOMPARE(std::string(library.connackString(5)), std::string("Connection Refused: not authorised."));
        mosquitto* client = library.create("voltarix-test", true, nullptr);
        QVERIFY(client != nullptr);
        QCOMPARE(library.socket(client), -1); // not connected
        library.destroy(client);
    }
};

QTEST_GUILESS_MAIN(TestMosquittoLibrary)
#include "tst_mosquittolibrary.moc"
