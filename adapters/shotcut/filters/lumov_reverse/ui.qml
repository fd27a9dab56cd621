import QtQuick 2.12
import QtQuick.Controls 2.12
import QtQuick.Layouts 1.12

Item {
    width: 420
    height: 60

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 8

        Label {
            text: qsTr('Plays the clip backwards; interlaced clips field by field.')
            wrapMode: Text.WordWrap
            Layout.fillWidth: true
        }

        Item {
            Layout.fillHeight: true
        }

    }

}
