import QtQuick 2.0
import org.shotcut.qml 1.0

Metadata {
    type: Metadata.Filter
    name: qsTr("Lumo: Mirror")
    keywords: qsTr('lumo mirror flip reflect halves interlaced fields')
    mlt_service: "lumov.mirror"
    qml: "ui.qml"
}
