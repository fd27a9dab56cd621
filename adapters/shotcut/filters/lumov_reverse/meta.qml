import QtQuick 2.0
import org.shotcut.qml 1.0

// A link, not a filter: it reads other frames of its clip.
Metadata {
    type: Metadata.Link
    isAudio: false
    name: qsTr("Lumo: Reverse")
    keywords: qsTr('lumo reverse backwards rewind time interlaced fields')
    mlt_service: "lumov.reverse"
    qml: "ui.qml"
    allowMultiple: false
}
