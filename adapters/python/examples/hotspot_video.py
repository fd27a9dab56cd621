#!/usr/bin/python3
"""A light spot sweeping from left to right over a video: read with PyAV, rendered through
Hotspot, written losslessly (FFV1 in .mkv).

    PYTHONPATH=build/python adapters/python/examples/hotspot_video.py in.mp4 out.mkv
"""

import sys

import av

import lumov


def frame_count(path):
    """The number of video frames, counted from the packets where the header does not say."""
    with av.open(path) as container:
        stream = container.streams.video[0]
        return stream.frames or sum(1 for packet in container.demux(stream) if packet.size)


def main(source, target):
    count = frame_count(source)
    spot = lumov.Effect("Hotspot", x_position={0: -100, max(count - 1, 1): 100}, radius=40,
                        clip=lumov.Clip(count))
    with av.open(source) as reading, av.open(target, "w") as writing:
        video = reading.streams.video[0]
        output = writing.add_stream("ffv1", rate=video.average_rate)
        output.width, output.height, output.pix_fmt = video.width, video.height, "bgr0"
        for number, frame in enumerate(reading.decode(video)):
            picture = frame.to_ndarray(format="bgr24")
            spot(picture, number, out=picture)
            shown = av.VideoFrame.from_ndarray(picture, format="bgr24")
            writing.mux(output.encode(shown.reformat(format="bgr0")))
        writing.mux(output.encode())


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    main(sys.argv[1], sys.argv[2])
